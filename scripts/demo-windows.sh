#!/usr/bin/env bash
# korvane.exe under wine against the demo catalogue, as scripts/demo.sh runs korvane-cli: a
# local catalogue server on 127.0.0.1 serves demo/checklistupdate.txt and the demo packages.
# The portable ZIP (built in KORVANE_BUILD_DIR, default build-windows-demo) is unpacked fresh,
# given a korvane.ini that names that server, and korvane.exe runs from it on a private wine
# desktop (Xvfb). The script clicks "Check for updates [ ONLINE ]", then "Download", as a person
# would, saves the screen after each as SCREENSHOT-update.png and SCREENSHOT.png if one is
# named, closes the window by its close box and lists what landed on disk. Then korvane-cli.exe
# from the same folder runs "update" without --server, and "/?".
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
screenshot=${1:-}

scripts/install-deps.sh cmake ninja-build g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 fonts-wine xvfb x11-utils xdotool \
    imagemagick zip unzip python3
. scripts/wine-desktop.sh

build=${KORVANE_BUILD_DIR:-build-windows-demo}
case $build in /*) ;; *) build=$top/$build ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-demo-XXXXXX")
server_pid=
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    wine_desktop_stop
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/site/uploads" "$work/site/packages"
for pkg in demo/packages/*/; do
    (cd "$pkg" && zip -q -r -X "$work/site/packages/$(basename "$pkg").zip" .)
done
python3 demo/serve.py "$work/site" "$work/port" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "demo: the catalogue server did not start" >&2; exit 1; }
server=127.0.0.1:$(cat "$work/port")
sed "s/@SERVER@/$server/g" demo/checklistupdate.txt >"$work/site/uploads/checklistupdate.txt"

echo "== The portable ZIP, unpacked fresh, with a korvane.ini naming $server"
cmake --no-warn-unused-cli -S . -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" -DKORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-3}" --target korvane korvane-cli >/dev/null
(cd "$build" && cpack -G ZIP >/dev/null)
(cd "$work" && unzip -q "$build"/korvane-*-Windows.zip)
program=$(echo "$work"/korvane-*-Windows)
printf '[Catalogue]\r\nHost=%s\r\n' "$server" >"$program/korvane.ini"
(cd "$program" && ls)
mv "$program" "$work/program"

wine_desktop_start "$work"
(cd "$work/program" && exec wine korvane.exe >"$work/korvane.log" 2>&1 </dev/null) &
korvane_pid=$!
window=
for _ in $(seq 200); do
    window=$(xdotool search --name '^Korvane for GP2X$' 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "demo: the window did not come up" >&2; exit 1; }
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")" # WIDTH, HEIGHT: the frame's
# Centred on the 1024 x 768 desktop; the client area of 441 x 455 inside wine's frame, whose
# borders are alike on three sides and whose caption is on top.
border=$(((WIDTH - 441) / 2))
client_x=$(((1024 - WIDTH) / 2 + border))
client_y=$(((768 - HEIGHT) / 2 + HEIGHT - 455 - border))
click() {
    xdotool mousemove $((client_x + $1)) $((client_y + $2)) click 1
}
echo "== Check for updates [ ONLINE ]"
click 176 28
sleep 3
if [ -n "$screenshot" ]; then
    import -window root "${screenshot%.png}-update.png"
    echo "screenshot: ${screenshot%.png}-update.png"
fi
echo "== Download"
click 352 348
for _ in $(seq 100); do
    [ "$(find "$work/program" -name '*.zip' | wc -l)" -ge 3 ] && break
    sleep 0.2
done
sleep 2
if [ -n "$screenshot" ]; then
    import -window root "$screenshot"
    echo "screenshot: $screenshot"
fi

echo "== The close box"
xdotool mousemove $(((1024 + WIDTH) / 2 - border - 8)) $(((768 - HEIGHT) / 2 + border + 8)) click 1
for _ in $(seq 100); do
    kill -0 "$korvane_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$korvane_pid" 2>/dev/null; then
    echo "korvane.exe is still running" >&2
else
    wait "$korvane_pid" && echo "korvane.exe ended, exit code 0"
fi

echo
echo "== The catalogue file ($work/program/checklistupdate.ini)"
head -5 "$work/program/checklistupdate.ini" || true
echo
echo "== The program folder ($work/program)"
(cd "$work/program" && find . -type f | sort)

echo
mkdir "$work/start"
echo "== korvane-cli.exe update, without --server, from another folder"
(cd "$work/start" && wine "$work/program/korvane-cli.exe" update </dev/null) || echo "exit code $?"
echo
echo "== korvane-cli.exe /?"
(cd "$work/start" && wine "$work/program/korvane-cli.exe" '/?' </dev/null | head -8) || true
