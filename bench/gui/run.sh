#!/usr/bin/env bash
# Downloads one large body from nginx on 127.0.0.1 through the main window (TForm1 shown under
# the offscreen platform: its client, progress handler and bar) and through korvane-cli's fetch,
# in rotating order, and prints medians and ratios. The window's transfer is timed inside its process,
# around the retrieval alone; so is korvane-cli's fetch routine run in the same kind of process,
# and that ratio is the one that counts. Also shown: the same window never shown (what painting
# the bar costs) and the korvane-cli binary's whole run.
# Usage: bench/gui/run.sh [size in MiB (256)] [runs (7)]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
size_mib=${1:-256}
runs=${2:-7}

"$root/scripts/install-deps.sh" $(grep -v '^#' "$root/scripts/build-deps.txt") nginx-light time python3

build=${KORVANE_BENCH_BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target korvane-cli korvane-window-fetch >"$build/bench-build.log" ||
    { cat "$build/bench-build.log" >&2; exit 1; }
cli="$build/src/cli/korvane-cli"
window="$build/bench/gui/korvane-window-fetch"

. "$root/bench/lib.sh"
bench_serve_random_body "$size_mib"
results="$work/results.txt"
: >"$results"
measure() { # tool, command...
    local tool=$1; shift
    rm -f "$work/out.bin" "$work/transfer.txt"
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f "%M %U %S" -o "$work/usage.txt" "$@"
    end=$(date +%s%N)
    cmp -s "$work/out.bin" "$work/www/body.bin" || { echo "$tool: wrong body" >&2; exit 1; }
    local wall=$(( (end - start) / 1000 ))
    read -r mem user sys <"$work/usage.txt"
    local cpu
    cpu=$(python3 -c "print(round(($user + $sys) * 1e6))")
    # The window times its retrieval itself; the CLI's run is its retrieval.
    local transfer=$wall transfer_cpu=$cpu
    [ -s "$work/transfer.txt" ] && read -r transfer transfer_cpu <"$work/transfer.txt"
    echo "$tool $wall $transfer $mem $cpu $transfer_cpu" >>"$results"
}
contender() { # index
    case $1 in
    0) measure window env QT_QPA_PLATFORM=offscreen "$window" "$url" "$work/out.bin" "$work/transfer.txt" ;;
    1) measure cli "$cli" fetch "$url" "$work/out.bin" ;;
    2) measure hidden env QT_QPA_PLATFORM=offscreen "$window" --hidden "$url" "$work/out.bin" "$work/transfer.txt" ;;
    3) measure incli env QT_QPA_PLATFORM=offscreen "$window" --cli "$url" "$work/out.bin" "$work/transfer.txt" ;;
    esac
}
# Each round starts with the next contender, so none always follows the same one (the last
# run's written pages are still being flushed when the next one starts).
for round in $(seq 0 $((runs - 1))); do
    for k in 0 1 2 3; do contender $(( (round + k) % 4 )); done
done

# The window's own work for such a transfer, without the network: its reports replayed.
replays="$work/replays.txt"
: >"$replays"
for _ in $(seq "$runs"); do
    QT_QPA_PLATFORM=offscreen "$window" --replay "$size_mib" >>"$replays" 2>/dev/null
done

python3 - "$results" "$size_mib" "$runs" "$replays" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def stats(tool):
    pick = [[int(v) for v in r[1:]] for r in rows if r[0] == tool]
    med = lambda i: statistics.median(p[i] for p in pick) / 1000
    return med(0), med(1), max(p[2] for p in pick), med(3), med(4)
w = stats("window")
h = stats("hidden")
i = stats("incli")
c = stats("cli")
mib = int(sys.argv[2])
print(f"body {mib} MiB from nginx on 127.0.0.1, {sys.argv[3]} runs each, rotating; medians")
print(f"{'contender':<22}{'process':>9}{'transfer':>10}{'MiB/s':>7}{'transfer CPU':>14}{'peak RSS':>10}")
print(f"{'':<22}{'(ms)':>9}{'(ms)':>10}{'':>7}{'(ms)':>14}{'(KiB)':>10}")
for name, (wall, transfer, mem, cpu, transfer_cpu) in (("TForm1 (offscreen)", w),
                                                       ("TForm1 never shown", h),
                                                       ("cli fetch in-process", i),
                                                       ("korvane-cli fetch", c)):
    print(f"{name:<22}{wall:>9.0f}{transfer:>10.0f}{mib * 1000 / transfer:>7.0f}{transfer_cpu:>14.0f}{mem:>10}")
print(f"transfer ratio window/cli fetch, both timed in-process: {w[1] / i[1]:.3f} (at most 1.05)")
print(f"transfer CPU ratio, the same: {w[4] / i[4]:.3f}")
print(f"process ratio window/cli: {w[0] / c[0]:.3f} (includes Qt's start-up)")
print(f"transfer ratio window/never shown: {w[1] / h[1]:.3f} (what painting the bar costs)")
replay = statistics.median(int(line) for line in open(sys.argv[4])) / 1000
print(f"the window's reports replayed without a transfer: {replay:.1f} ms, "
      f"{replay / i[1] * 100:.1f} % of the in-process cli fetch's transfer")
PY
