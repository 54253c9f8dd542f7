#!/usr/bin/env bash
# Downloads one large body from nginx on 127.0.0.1 with korvane-cli fetch, curl -o FILE and
# curl -o /dev/null (which writes nothing), alternating, and prints the median wall times,
# korvane's ratio to each curl and each tool's peak memory.
# Usage: bench/http/run.sh [size in MiB (512)] [runs (5)]
# KORVANE_BENCH_CLI=path measures that korvane-cli instead of building one;
# KORVANE_BENCH_ALSO="label=path ..." measures other korvane-cli builds in the same rounds
# (a before and an after, say).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
size_mib=${1:-512}
runs=${2:-5}

"$root/scripts/install-deps.sh" $(grep -v '^#' "$root/scripts/build-deps.txt") nginx curl time python3

. "$root/bench/lib.sh"
bench_build_cli

bench_serve_random_body "$size_mib"
results="$work/results.txt"
: >"$results"
measure() { # tool, command...
    local tool=$1; shift
    rm -f "$work/out.bin"
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f "%M %U %S" -o "$work/mem.txt" "$@"
    end=$(date +%s%N)
    if [ "$tool" != curl-null ]; then
        cmp -s "$work/out.bin" "$work/www/body.bin" || { echo "$tool: wrong body" >&2; exit 1; }
    fi
    echo "$tool $(( (end - start) / 1000000 )) $(cat "$work/mem.txt")" >>"$results"
}
for _ in $(seq "$runs"); do
    measure korvane "$cli" fetch "$url" "$work/out.bin"
    for other in ${KORVANE_BENCH_ALSO:-}; do
        measure "korvane:${other%%=*}" "${other#*=}" fetch "$url" "$work/out.bin"
    done
    measure curl curl -s -o "$work/out.bin" "$url"
    measure curl-null curl -s -o /dev/null "$url"
done

python3 - "$results" "$size_mib" "$runs" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def stats(tool):
    mine = [r for r in rows if r[0] == tool]
    return (statistics.median(int(r[1]) for r in mine), max(int(r[2]) for r in mine),
            statistics.median(float(r[3]) for r in mine), statistics.median(float(r[4]) for r in mine))
others = list(dict.fromkeys(r[0] for r in rows if r[0].startswith("korvane:")))
tools = ((("korvane-cli fetch", "korvane"),) + tuple((o, o) for o in others) +
         (("curl -o FILE", "curl"), ("curl -o /dev/null", "curl-null")))
figures = {key: stats(key) for _, key in tools}
print(f"body {sys.argv[2]} MiB from nginx on 127.0.0.1, {sys.argv[3]} runs each, alternating")
print(f"{'tool':<20}{'median wall (ms)':>18}{'MiB/s':>8}{'user s':>8}{'sys s':>8}{'peak RSS (KiB)':>16}")
for name, key in tools:
    t, m, u, k = figures[key]
    print(f"{name:<20}{t:>18.0f}{int(sys.argv[2]) * 1000 / t:>8.0f}{u:>8.2f}{k:>8.2f}{m:>16}")
for name, key in tools[:-2]:
    k_time = figures[key][0]
    print(f"wall-time ratio {name}: {k_time / figures['curl'][0]:.2f} of curl -o FILE, "
          f"{k_time / figures['curl-null'][0]:.2f} of curl -o /dev/null")
PY
