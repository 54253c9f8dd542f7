#!/usr/bin/env bash
# Runs the Windows build's tests under wine: on an X display of their own (Xvfb), in a wine
# prefix made for the run and removed after it. The build folder is KORVANE_BUILD_DIR
# (default build-windows), as scripts/build-windows.sh leaves it; arguments go on to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

scripts/install-deps.sh wine wine64 fonts-wine xvfb x11-utils
. scripts/wine-desktop.sh

build=${KORVANE_BUILD_DIR:-build-windows}
case $build in /*) ;; *) build=$top/$build ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-wine-XXXXXX")
cleanup() {
    wine_desktop_stop
    rm -rf "$work"
}
trap cleanup EXIT

echo "== Wine prefix and desktop for the tests"
start=$(date +%s)
wine_desktop_start "$work"
echo "ready in $(($(date +%s) - start)) s"

# Wine makes neither junctions nor symbolic links, but shows a symbolic link of the Unix side
# to a folder as a reparse point: the archive tests refuse to write through these.
links=$work/links
mkdir -p "$links/outside" "$links/base/sub/deeper"
ln -s "$links/outside" "$links/base/linked"
ln -s "$links/outside" "$links/base/sub/deeper/linked"
KORVANE_TEST_UNIX_LINKS=$(winepath -w "$links" </dev/null | tr -d '\r')
export KORVANE_TEST_UNIX_LINKS

echo "== Tests under wine"
ctest --test-dir "$build" --output-on-failure "$@"
