#!/usr/bin/env bash
# The main window during long work, on Xvfb with Openbox as the window manager, against nginx
# on 127.0.0.1 that sends the package at a fixed rate:
#  1. "Check for updates [ ONLINE ]" and "Download" clicked with xdotool while wm_ping pings
#     the window every 100 ms as a window manager does (_NET_WM_PING): the answer times through
#     the transfer and the extraction. Mid-transfer another window covers the main window and
#     goes again; the screen is captured covered and uncovered.
#  2. The window closed with Alt+F4 (Openbox's own close) during the transfer: how long until
#     the process ends, its exit code, and the archive cut back to the bytes received.
#  3. The same during the extraction: no partial file and no temporary file left.
# Usage: bench/gui/responsiveness.sh [package MB (30)] [rate (3m)] [screenshot folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
package_mb=${1:-30}
rate=${2:-3m}
shots=${3:-}

"$root/scripts/install-deps.sh" $(grep -v '^#' "$root/scripts/build-deps.txt") nginx-light \
    python3 zip xvfb openbox xdotool imagemagick x11-utils libx11-dev

build=${KORVANE_BENCH_BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target korvane-window-bench >"$build/bench-build.log" ||
    { cat "$build/bench-build.log" >&2; exit 1; }

. "$root/bench/lib.sh"
work=$(mktemp -d)
chmod 755 "$work"
export XDG_RUNTIME_DIR=$work/runtime # Qt wants one of its own
mkdir -m 700 "$XDG_RUNTIME_DIR"
cc -O2 -o "$work/wm_ping" "$root/bench/gui/wm_ping.c" -lX11
xvfb_pid= wm_pid= app_pid= ping_pid= cover_pid=
cleanup() {
    for pid in $cover_pid $ping_pid $app_pid $wm_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
    bench_stop_nginx
    rm -rf "$work"
}
trap cleanup EXIT
bench_start_nginx "$work" "$work/access.log" "location /packages/ { limit_rate $rate; }"
host=127.0.0.1:$nginx_port

# The package: random bytes (about four fifths of it, stored as they are), a large file of
# zeros that deflates to almost nothing and takes a while to write, and 20,000 small files.
python3 - "$work/package" "$package_mb" <<'PY'
import os, sys
top, mb = sys.argv[1], int(sys.argv[2])
os.makedirs(f"{top}/emu/small", exist_ok=True)
with open(f"{top}/emu/random.bin", "wb") as f:
    f.write(os.urandom(mb * 1000 * 1000 * 4 // 5))
with open(f"{top}/emu/zeros.bin", "wb") as f:
    for _ in range(1024):
        f.write(bytes(1 << 20))
for n in range(20000):
    with open(f"{top}/emu/small/f{n:05}.txt", "w") as f:
        f.write(f"file {n}\n" * (n % 50 + 1))
PY
mkdir -p "$work/www/uploads" "$work/www/packages"
(cd "$work/package" && zip -q -r -6 "$work/www/packages/big.zip" emu)
chmod -R a+rX "$work/www"
printf '[items]\nBig package=1\n[FileServer]\nFileServer0=http://%s/packages/big.zip\n[FileLocal]\nFileLocal0=big.zip\n' \
    "$host" >"$work/www/uploads/checklistupdate.txt"
archive_bytes=$(stat -c %s "$work/www/packages/big.zip")
entries=$(find "$work/package/emu" -type f | wc -l)
mkdir -p "$work/program" "$work/start"
cp "$build/bench/gui/korvane-window-bench" "$work/program/"

for n in $(seq 130 199); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=:$n; break; }
done
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
openbox >"$work/openbox.log" 2>&1 &
wm_pid=$!
sleep 1

now() { date +%s.%N; }
start_window() {
    rm -rf "$work/program/emu" "$work/program/big.zip" "$work/start/checklistupdate.ini" \
        "$work/events.txt"
    (cd "$work/start" && KORVANE_BENCH_EVENTS=$work/events.txt exec "$work/program/korvane-window-bench" \
        show "http://$host/uploads/checklistupdate.txt") >"$work/window.log" 2>&1 &
    app_pid=$!
    main=
    for _ in $(seq 100); do
        main=$(xdotool search --onlyvisible --pid "$app_pid" --name '^Korvane for GP2X$' 2>/dev/null | head -n1 || true)
        [ -n "$main" ] && break
        sleep 0.1
    done
    [ -n "$main" ] || { echo "no window" >&2; cat "$work/window.log" >&2; exit 1; }
    sleep 0.5
}
click() { xdotool mousemove --window "$main" "$1" "$2" click 1; }
wait_for() { for _ in $(seq 2400); do "$@" && return 0; sleep 0.05; done; echo "gave up: $*" >&2; return 1; }
catalogue_in() { [ -s "$work/start/checklistupdate.ini" ]; }
extracting() { grep -q extracting "$work/events.txt" 2>/dev/null; }
batch_ended() { grep -q batch-ended "$work/events.txt" 2>/dev/null; }
catalogue_click() {
    click $((8 + 337 / 2)) $((8 + 41 / 2))
    wait_for catalogue_in
    sleep 0.5
}
download_click() { click $((280 + 145 / 2)) $((328 + 41 / 2)); }
cover_up() {
    eval "$(xdotool getwindowgeometry --shell "$main")"
    display -title cover -geometry "+$((X + 60))+$((Y + 300))" "$work/cover.png" &
    cover_pid=$!
    for _ in $(seq 100); do xdotool search --onlyvisible --name '^cover$' >/dev/null 2>&1 && break; sleep 0.05; done
}
cover_down() {
    kill "$cover_pid"
    wait "$cover_pid" 2>/dev/null || true
    cover_pid=
}
shoot() {
    [ -n "$shots" ] || return 0
    mkdir -p "$shots"
    import -window root -crop "$((WIDTH + 40))x$((HEIGHT + 60))+$((X - 20))+$((Y - 40))" "$shots/$1"
}
convert -size 320x140 xc:'#8040a0' -fill white -pointsize 18 -draw "text 20,70 'another window'" "$work/cover.png"

echo "== 1. pings through the catalogue, a ${package_mb} MB package at $rate/s and its extraction"
echo "package: $archive_bytes bytes, $entries entries; window on Xvfb $display with Openbox"
start_window
marks="$work/marks.txt"
: >"$marks"
"$work/wm_ping" "$main" 100 600 >"$work/pings.txt" &
ping_pid=$!
mark() { echo "$(date +%s.%N) $1" >>"$marks"; }
sleep 1
mark catalogue
catalogue_click
mark download
download_click
sleep 2
# Another window over the main one for three seconds of the transfer, then gone.
mark covered
cover_up
sleep 3
cover_down
mark uncovered
wait_for batch_ended
sleep 2
kill -INT "$ping_pid"
wait "$ping_pid" || true
ping_pid=
python3 - "$work/pings.txt" "$marks" "$work/events.txt" <<'PY'
import sys
pings = []
lines = open(sys.argv[1]).read().splitlines()
_, mono, real = lines[0].split()
mono, real = float(mono), float(real)
for line in lines[1:-1]:
    t, a = line.split()
    pings.append((float(t), None if a == "-" else float(a)))
at = {}
for line in open(sys.argv[2]):
    t, name = line.split()
    at[name] = float(t) - real
for line in open(sys.argv[3]):  # the last of each: "transferred" comes for the catalogue too
    t, name = line.split()
    at[name] = float(t) - mono
end = pings[-1][0] + 0.1
rows = [("idle", 0.0, at["catalogue"]), ("catalogue update", at["catalogue"], at["download"]),
        ("transfer", at["download"], at["transferred"]),
        (" of which covered by another window", at["covered"], at["uncovered"]),
        ("archive listed, extraction set up", at["transferred"], at["extracting"]),
        ("extraction", at["extracting"], at["batch-ended"]), ("idle after the batch", at["batch-ended"], end)]
print(f"{'phase':<38}{'from s':>7}{'to s':>6}{'pings':>6}{'median ms':>10}{'longest ms':>11}{'> 200 ms':>9}{'unanswered':>11}")
for name, start, stop in rows:
    got = [a for t, a in pings if start <= t < stop]
    answered = sorted(a for a in got if a is not None)
    med = answered[len(answered) // 2] if answered else 0
    print(f"{name:<38}{start:>7.2f}{stop:>6.2f}{len(got):>6}{med:>10.1f}"
          f"{(answered[-1] if answered else 0):>11.1f}{sum(a > 200 for a in answered):>9}"
          f"{len(got) - len(answered):>11}")
print("all:", lines[-1])
PY
[ -n "$shots" ] && mkdir -p "$shots" && cp "$work/pings.txt" "$shots/"
xdotool windowactivate --sync "$main" key --clearmodifiers alt+F4
wait "$app_pid" || true
app_pid=

# The screenshots on a run of their own: ImageMagick's import holds the X server while it
# reads the screen, so no program answers a ping meanwhile.
if [ -n "$shots" ]; then
    echo
    echo "== screenshots: the window covered and uncovered during the transfer, into $shots"
    start_window
    catalogue_click
    download_click
    sleep 1.5
    cover_up
    sleep 0.5
    shoot transfer-covered.png
    cover_down
    sleep 0.5
    shoot transfer-uncovered.png
    wait_for batch_ended
    sleep 1
    shoot after-batch.png
    ls "$shots"
fi
xdotool windowactivate --sync "$main" key --clearmodifiers alt+F4
wait "$app_pid" || true
app_pid=

echo
echo "== 2. Alt+F4 during the transfer"
start_window
catalogue_click
download_click
sleep 3
closed_at=$(now)
xdotool windowactivate --sync "$main" key --clearmodifiers alt+F4
set +e
wait "$app_pid"
code=$?
set -e
ended_at=$(now)
app_pid=
sleep 0.5
echo "process ended $(python3 -c "print(round(($ended_at - $closed_at) * 1000))") ms after Alt+F4, exit code $code"
echo "archive kept: $(stat -c %s "$work/program/big.zip") bytes of $archive_bytes; nginx sent: $(tail -n1 "$work/access.log" | awk '{print $7}') bytes"
echo "its bytes are the package's first ones: $(cmp -s -n "$(stat -c %s "$work/program/big.zip")" "$work/program/big.zip" "$work/www/packages/big.zip" && echo yes || echo NO)"
echo "extracted: $(find "$work/program" -mindepth 1 -maxdepth 1 -name emu | wc -l) folders"

echo
echo "== 3. Alt+F4 during the extraction"
start_window
catalogue_click
download_click
# Once the 1 GiB entry is being written: the stop comes inside it.
zeros_in_hand() {
    local size
    size=$(stat -c %s "$work/program/emu/zeros.bin" 2>/dev/null) && [ "$size" -gt 0 ] && [ "$size" -lt $((1 << 30)) ]
}
wait_for zeros_in_hand
in_hand=$(stat -c %s "$work/program/emu/zeros.bin" 2>/dev/null || echo none)
closed_at=$(now)
xdotool windowactivate --sync "$main" key --clearmodifiers alt+F4
set +e
wait "$app_pid"
code=$?
set -e
ended_at=$(now)
app_pid=
echo "process ended $(python3 -c "print(round(($ended_at - $closed_at) * 1000))") ms after Alt+F4, exit code $code"
echo "the 1 GiB entry at the close: $in_hand bytes written of $((1 << 30))"
python3 - "$work/program/emu" "$work/package/emu" <<'PY'
import filecmp, os, sys
out, source = sys.argv[1], sys.argv[2]
present, whole, temporary = 0, 0, []
for folder, _, files in os.walk(out):
    for name in files:
        path = os.path.join(folder, name)
        if name.startswith(".korvane-"):
            temporary.append(path)
            continue
        present += 1
        whole += filecmp.cmp(path, os.path.join(source, os.path.relpath(path, out)), shallow=False)
total = sum(len(f) for _, _, f in os.walk(source))
print(f"files written: {present} of {total}; whole and equal to the package's: {whole}; "
      f"partial: {present - whole}; temporary files: {len(temporary)}")
big = os.path.join(out, "zeros.bin")
print("the 1 GiB entry: " + ("absent" if not os.path.exists(big) else
      f"{os.path.getsize(big)} bytes, " + ("whole" if filecmp.cmp(big, os.path.join(source, "zeros.bin"), shallow=False) else "PARTIAL")))
PY
