#!/usr/bin/env bash
# Runs the Windows build's tests under wine: on an X display of their own (Xvfb), in a wine
# prefix made for the run and removed after it. The build folder is KORVANE_BUILD_DIR
# (default build-windows), as scripts/build-windows.sh leaves it; arguments go on to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

scripts/install-deps.sh wine wine64 xvfb x11-utils

build=${KORVANE_BUILD_DIR:-build-windows}
case $build in /*) ;; *) build=$top/$build ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-wine-XXXXXX")
xvfb_pid=
cleanup() {
    WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# A free display number, as Xvfb chooses it.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }

export DISPLAY=:$(cat "$work/display")
export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
# No installer dialogs for Mono or Gecko.
export WINEDLLOVERRIDES="mscoree,mshtml="

echo "== Wine prefix for the tests"
start=$(date +%s)
wine wineboot --init >"$work/wineboot.log" 2>&1 || true
wineserver -w
# wine64 without wine32 leaves its own fonts out of a new prefix; MS Sans Serif is one of them.
cp -n /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
# A desktop of fixed size, on which wine draws the windows' frames as Windows does.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
# The server and the desktop stay up for the whole run, started here with their output in a
# log: a test would otherwise start them, and ctest wait on the output they inherited.
wineserver -p >/dev/null 2>&1 </dev/null
wine explorer /desktop=Default,1024x768 >"$work/desktop.log" 2>&1 </dev/null &
for _ in $(seq 100); do
    xwininfo -root -tree 2>/dev/null | grep -q 'Wine desktop' && break
    sleep 0.1
done
echo "ready in $(($(date +%s) - start)) s"

echo "== Tests under wine"
ctest --test-dir "$build" --output-on-failure "$@"
