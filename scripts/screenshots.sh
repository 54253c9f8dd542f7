#!/usr/bin/env bash
# Takes the README's screenshots: runs the real korvane under Xvfb against a catalogue server
# on 127.0.0.1 (named with --server), clicks "Check for updates [ ONLINE ]" and "Download" as a
# person would, and captures the main window (catalogue loaded, log written) and the About
# window into docs/ (KORVANE_SCREENSHOT_DIR), each name after KORVANE_SCREENSHOT_PREFIX. With
# KORVANE_SCREENSHOT_SCALE (say 1.5) Qt scales the windows by that factor (QT_SCALE_FACTOR), as
# on a screen of 144 dpi. The program is built in its own folder (KORVANE_SCREENSHOT_BUILD_DIR,
# default build-screenshots).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

scripts/install-deps.sh $(grep -v '^#' scripts/build-deps.txt) python3 xvfb xdotool imagemagick

build=${KORVANE_SCREENSHOT_BUILD_DIR:-build-screenshots}
out=${KORVANE_SCREENSHOT_DIR:-$top/docs}
prefix=${KORVANE_SCREENSHOT_PREFIX:-}
scale=${KORVANE_SCREENSHOT_SCALE:-1}
mkdir -p "$out"

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port_is_free() {
    python3 -c 'import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))' "$1" 2>/dev/null
}

port=$(free_port)
server=127.0.0.1:$port
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-3}" --target korvane

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-shots-XXXXXX")
server_pid= xvfb_pid= app_pid=
cleanup() {
    for pid in $app_pid $server_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The server's folder: the demo catalogue and its packages, zipped now.
mkdir -p "$work/site/uploads" "$work/site/packages" "$work/Korvane" "$work/start"
for pkg in demo/packages/*/; do
    (cd "$pkg" && zip -q -r -X "$work/site/packages/$(basename "$pkg").zip" .)
done
sed "s/@SERVER@/$server/g" demo/checklistupdate.txt >"$work/site/uploads/checklistupdate.txt"
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/site" >"$work/server.log" 2>&1 &
server_pid=$!

# The program runs from a folder of its own, as from the portable folder; the archives land
# there, the catalogue file in the start folder.
cp "$build/src/app/korvane" "$work/Korvane/korvane"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
unset QT_QPA_PLATFORM WAYLAND_DISPLAY QT_SCALE_FACTOR
[ "$scale" = 1 ] || export QT_SCALE_FACTOR=$scale
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
for _ in $(seq 100); do port_is_free "$port" || break; sleep 0.1; done

(cd "$work/start" && exec "$work/Korvane/korvane" --server "$server") >"$work/korvane.log" 2>&1 &
app_pid=$!

# window_of NAME: the id of the visible top-level window of that exact caption.
window_of() {
    local id
    for _ in $(seq 100); do
        id=$(xdotool search --all --onlyvisible --pid "$app_pid" --name "^$1\$" 2>/dev/null | head -n1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    echo "screenshots.sh: no window \"$1\" appeared" >&2
    cat "$work/korvane.log" >&2
    return 1
}
# click WINDOW X Y: a left click at client coordinates of the window, in the layout's pixels.
click() {
    xdotool mousemove --window "$1" "$(scaled "$2")" "$(scaled "$3")" click 1
}
scaled() {
    python3 -c "import sys; print(round(int(sys.argv[1]) * float(sys.argv[2])))" "$1" "$scale"
}
# wait_for CONDITION...: polls a command, up to 30 s.
wait_for() {
    for _ in $(seq 300); do "$@" && return 0; sleep 0.1; done
    echo "screenshots.sh: gave up waiting for: $*" >&2
    return 1
}
shoot() {
    import -window "$1" "$2"
    echo "wrote $2 ($(identify -format '%wx%h' "$2"))"
}

main=$(window_of "Korvane for GP2X")
eval "$(xdotool getwindowgeometry --shell "$main")"
echo "main window client area: ${WIDTH}x${HEIGHT}"

# "Check for updates [ ONLINE ]", then "Download", at the middle of each button.
click "$main" $((8 + 337 / 2)) $((8 + 41 / 2))
wait_for cmp -s "$work/start/checklistupdate.ini" "$work/site/uploads/checklistupdate.txt"
sleep 1
click "$main" $((280 + 145 / 2)) $((328 + 41 / 2))
# Every ticked row's archive, as the catalogue names it.
ticked=$(sed -n '/^\[items\]/,/^\[/{/=1$/p}' "$work/site/uploads/checklistupdate.txt" | wc -l)
archives_in_place() {
    local done=0 zip
    for zip in "$work"/site/packages/*.zip; do
        cmp -s "$zip" "$work/Korvane/$(basename "$zip")" && done=$((done + 1))
    done
    [ "$done" -ge "$ticked" ]
}
wait_for archives_in_place
# The batch goes on to unpack after the last download; give the window time to settle.
sleep 2
shoot "$main" "$out/${prefix}main-window.png"

# "About", then its "Close".
click "$main" $((352 + 81 / 2)) $((8 + 41 / 2))
about=$(window_of "About")
sleep 1
shoot "$about" "$out/${prefix}about-window.png"
click "$about" $((16 + 225 / 2)) $((176 + 33 / 2))
