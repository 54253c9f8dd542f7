#!/usr/bin/env bash
# Downloads one large body from nginx on 127.0.0.1 with korvane-cli fetch and with curl -o,
# alternating, and prints the median wall times, their ratio and each tool's peak memory.
# Usage: bench/http/run.sh [size in MiB (512)] [runs (5)]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
size_mib=${1:-512}
runs=${2:-5}

"$root/scripts/install-deps.sh" $(grep -v '^#' "$root/scripts/build-deps.txt") nginx curl time python3

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_build_cli

work=$(mktemp -d)
chmod 755 "$work" # nginx workers may run as another user
trap 'bench_stop_nginx; rm -rf "$work"' EXIT
bench_start_nginx "$work"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/www/body.bin"
chmod 644 "$work/www/body.bin"

url="http://127.0.0.1:$nginx_port/body.bin"
results="$work/results.txt"
: >"$results"
measure() { # tool, command...
    local tool=$1; shift
    rm -f "$work/out.bin"
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$work/mem.txt" "$@"
    end=$(date +%s%N)
    cmp -s "$work/out.bin" "$work/www/body.bin" || { echo "$tool: wrong body" >&2; exit 1; }
    echo "$tool $(( (end - start) / 1000000 )) $(cat "$work/mem.txt")" >>"$results"
}
for _ in $(seq "$runs"); do
    measure korvane "$cli" fetch "$url" "$work/out.bin"
    measure curl curl -s -o "$work/out.bin" "$url"
done

python3 - "$results" "$size_mib" "$runs" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def stats(tool):
    times = [int(r[1]) for r in rows if r[0] == tool]
    mems = [int(r[2]) for r in rows if r[0] == tool]
    return statistics.median(times), max(mems)
k_time, k_mem = stats("korvane")
c_time, c_mem = stats("curl")
print(f"body {sys.argv[2]} MiB from nginx on 127.0.0.1, {sys.argv[3]} runs each, alternating")
print(f"{'tool':<22}{'median wall (ms)':>18}{'MiB/s':>10}{'peak RSS (KiB)':>16}")
for name, t, m in (("korvane-cli fetch", k_time, k_mem), ("curl -o", c_time, c_mem)):
    print(f"{name:<22}{t:>18.0f}{int(sys.argv[2]) * 1000 / t:>10.0f}{m:>16}")
print(f"wall-time ratio korvane/curl: {k_time / c_time:.2f}")
PY
