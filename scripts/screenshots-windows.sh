#!/usr/bin/env bash
# Screenshots of the Win32 windows under wine, frames included, as PNG files in the folder
# given: the main window as it looks with the demo catalogue's rows, ticks and log lines
# (main-window.png), with a catalogue longer than a column in the middle of a transfer
# (main-window-columns.png), and the About window (about-window.png), each name after PREFIX if
# one is given (docs/ holds windows-*.png beside the Qt ones), and PREFIXsizes.txt, every
# window's and control's place and size as measured. KORVANE_WINE_DPI sets the wine desktop's
# DPI (its LogPixels; default 96). Builds in KORVANE_BUILD_DIR (default build-windows) as
# scripts/build-windows.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 FOLDER [PREFIX]" >&2
    exit 2
fi
prefix=${2:-}
mkdir -p "$1"
out=$(cd "$1" && pwd)

scripts/install-deps.sh wine wine64 fonts-wine xvfb x11-utils imagemagick
. scripts/wine-desktop.sh

build=${KORVANE_BUILD_DIR:-build-windows}
case $build in /*) ;; *) build=$top/$build ;; esac
[ -f "$build/build.ninja" ] || scripts/build-windows.sh >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-3}" --target winui_screenshots >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-wine-XXXXXX")
cleanup() {
    wine_desktop_stop
    rm -rf "$work"
}
trap cleanup EXIT

wine_desktop_start "$work"
wine "$build/tests/winui/winui_screenshots.exe" "Z:${work//\//\\}" </dev/null
for name in main-window main-window-columns about-window; do
    convert "$work/$name.bmp" "$out/$prefix$name.png"
    echo "$out/$prefix$name.png"
done
tr -d '\r' <"$work/sizes.txt" >"$out/${prefix}sizes.txt"
cat "$out/${prefix}sizes.txt"
