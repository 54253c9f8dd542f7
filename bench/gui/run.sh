#!/usr/bin/env bash
# One package of about 256 MiB installed through the main window and through korvane-cli, side
# by side in one run: "Check for updates [ ONLINE ]" and "Download" on a shown TForm1 (the real
# handlers, with the window kept painted and its input dropped while they work) against
# `korvane-cli install`, from nginx on 127.0.0.1, in rotating order; medians and ratios.
# The window times its two clicks inside its process; korvane-cli's install routine run inside
# the same kind of process is timed the same way, and that ratio is the one that counts. Also
# shown: the window on an X server (Xvfb, where installed) and the korvane-cli binary's run.
# Usage: bench/gui/run.sh [package MiB (256)] [runs (5)]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
size_mib=${1:-256}
runs=${2:-5}

"$root/scripts/install-deps.sh" $(grep -v '^#' "$root/scripts/build-deps.txt") nginx-light time \
    python3 zip xvfb

build=${KORVANE_BENCH_BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target korvane-cli korvane-window-bench >"$build/bench-build.log" ||
    { cat "$build/bench-build.log" >&2; exit 1; }

. "$root/bench/lib.sh"
work=$(mktemp -d)
chmod 755 "$work" # nginx workers may run as another user
export XDG_RUNTIME_DIR=$work/runtime # Qt wants one of its own
mkdir -m 700 "$XDG_RUNTIME_DIR"
xvfb_pid=
trap 'bench_stop_nginx; [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
bench_start_nginx "$work"

# The package: an emulator folder of base64 text, which deflates to about the random bytes it
# encodes, so the archive is about size_mib MiB and unpacks to a third more.
mkdir -p "$work/package/emu" "$work/www/uploads" "$work/www/packages"
for n in 1 2 3 4 5 6 7 8; do
    head -c "$((size_mib * 1024 * 1024 / 8))" /dev/urandom | base64 -w 76 >"$work/package/emu/data$n.txt"
done
echo "readme" >"$work/package/emu/README.txt"
(cd "$work/package" && zip -q -r -6 "$work/www/packages/big.zip" emu)
chmod -R a+rX "$work/www"
host=127.0.0.1:$nginx_port
printf '[items]\nBig package=1\n[FileServer]\nFileServer0=http://%s/packages/big.zip\n[FileLocal]\nFileLocal0=big.zip\n' \
    "$host" >"$work/www/uploads/checklistupdate.txt"
catalogue=http://$host/uploads/checklistupdate.txt
archive_mib=$(python3 -c "import os; print(round(os.path.getsize('$work/www/packages/big.zip') / 2**20))")

# Both keep their archives in their own folder, as the programs do.
mkdir -p "$work/program" "$work/start"
cp "$build/src/cli/korvane-cli" "$build/bench/gui/korvane-window-bench" "$work/program/"
cli="$work/program/korvane-cli"
window="$work/program/korvane-window-bench"

display=
if command -v Xvfb >/dev/null; then
    for n in $(seq 120 199); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=:$n; break; }
    done
    Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
fi

results="$work/results.txt"
: >"$results"
measure() { # tool, command...
    local tool=$1
    shift
    rm -rf "$work/out" "$work/program/big.zip" "$work/timing.txt"
    local start end
    start=$(date +%s%N)
    (cd "$work/start" && /usr/bin/time -f "%M %U %S" -o "$work/usage.txt" "$@" >/dev/null)
    end=$(date +%s%N)
    cmp -s "$work/out/emu/data8.txt" "$work/package/emu/data8.txt" &&
        cmp -s "$work/program/big.zip" "$work/www/packages/big.zip" ||
        { echo "$tool: the package did not arrive whole" >&2; exit 1; }
    local wall=$(((end - start) / 1000))
    read -r mem user sys <"$work/usage.txt"
    local cpu
    cpu=$(python3 -c "print(round(($user + $sys) * 1e6))")
    # The in-process contenders time their work themselves; the binary's run is its work.
    local batch=$wall batch_cpu=$cpu
    [ -s "$work/timing.txt" ] && read -r batch batch_cpu <"$work/timing.txt"
    echo "$tool $wall $batch $mem $cpu $batch_cpu" >>"$results"
}
contenders=(window incli cli)
[ -n "$display" ] && contenders+=(xvfb)
contender() {
    case $1 in
    window) measure window env QT_QPA_PLATFORM=offscreen "$window" batch "$catalogue" "$work/out" "$work/timing.txt" ;;
    xvfb) measure xvfb env QT_QPA_PLATFORM=xcb DISPLAY="$display" "$window" batch "$catalogue" "$work/out" "$work/timing.txt" ;;
    incli) measure incli env QT_QPA_PLATFORM=offscreen "$window" cli-install "$host" "$work/out" "$work/timing.txt" ;;
    cli) measure cli "$cli" install --server "$host" --folder "$work/out" ;;
    esac
}
# Each round starts with the next contender, so none always follows the same one (the last
# run's written pages are still being flushed when the next one starts).
for round in $(seq 0 $((runs - 1))); do
    for k in $(seq 0 $((${#contenders[@]} - 1))); do
        contender "${contenders[$(((round + k) % ${#contenders[@]}))]}"
    done
done

python3 - "$results" "$archive_mib" "$runs" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def stats(tool):
    pick = [[int(v) for v in r[1:]] for r in rows if r[0] == tool]
    if not pick:
        return None
    med = lambda i: statistics.median(p[i] for p in pick) / 1000
    return med(0), med(1), max(p[2] for p in pick), med(3), med(4)
w, x, i, c = stats("window"), stats("xvfb"), stats("incli"), stats("cli")
print(f"one package of {sys.argv[2]} MiB from nginx on 127.0.0.1: catalogue, download, unpack; "
      f"{sys.argv[3]} runs each, rotating; medians")
print(f"{'contender':<26}{'process':>9}{'batch':>8}{'batch CPU':>11}{'peak RSS':>10}")
print(f"{'':<26}{'(ms)':>9}{'(ms)':>8}{'(ms)':>11}{'(KiB)':>10}")
for name, s in (("TForm1 shown (offscreen)", w), ("TForm1 shown (Xvfb)", x),
                ("cli install, in-process", i), ("korvane-cli install", c)):
    if s:
        wall, batch, mem, cpu, batch_cpu = s
        print(f"{name:<26}{wall:>9.0f}{batch:>8.0f}{batch_cpu:>11.0f}{mem:>10}")
print(f"batch ratio window/cli install, both in-process: {w[1] / i[1]:.3f} (at most 1.05)")
if x:
    print(f"batch ratio window on Xvfb/cli install in-process: {x[1] / i[1]:.3f}")
print(f"batch ratio window/korvane-cli binary's whole run: {w[1] / c[1]:.3f}")
print(f"process ratio window/korvane-cli binary: {w[0] / c[0]:.3f} (includes Qt's start-up)")
PY
