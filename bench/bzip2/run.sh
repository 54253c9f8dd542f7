#!/usr/bin/env bash
# bzip2 speed and memory: korvane-cli extract on a ZIP with one 64 MiB bzip2 entry, beside
# bsdtar -xf on the same ZIP and bzip2 -d and lbzip2 -d on the same stream, on two cores
# (taskset -c 0,1), on four and on all of them, in one run.
#
# Two shapes of 64 MiB, made here in a temporary folder from files of this machine: text (a tar
# of /usr/include and /usr/share/doc) and binaries (a tar of /usr/lib/x86_64-linux-gnu). Each is
# compressed once with bzip2 -9; the ZIP holds that very stream as its entry. Every tool unpacks
# each shape RUNS times into a fresh empty folder, in rotating order, from a warm page cache; the
# table gives the median wall time, korvane-cli's time over the tool's, the median user + system
# time and the highest peak resident memory (GNU time's %M).
#
#   bench/bzip2/run.sh                 RUNS=5 by default
#   RUNS=9 MIB=128 bench/bzip2/run.sh  more runs, larger entries
#   KORVANE_BENCH_BASELINE_CLI=path/korvane-cli bench/bzip2/run.sh   another build beside it
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${RUNS:-5}
mib=${MIB:-64}

"$root/scripts/install-deps.sh" $(grep -v '^#' "$root/scripts/build-deps.txt") \
    bzip2 lbzip2 libarchive-tools time python3
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_build_cli
baseline=${KORVANE_BENCH_BASELINE_CLI:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench-bzip2-XXXXXX")
trap 'rm -rf "$work"' EXIT
results=$work/results.txt
: >"$results"

# A ZIP whose one entry, data.bin, is the given bzip2 stream as it stands (method 12).
zip_of_stream() { # stream data zip
    python3 - "$@" <<'PY'
import os, struct, sys, zlib
stream, data, out = sys.argv[1:]
body = open(stream, "rb").read()
crc = 0
with open(data, "rb") as f:
    while chunk := f.read(1 << 20):
        crc = zlib.crc32(chunk, crc)
size = os.path.getsize(data)
name = b"data.bin"
local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 46, 0, 12, 0, 0x5A21, crc, len(body), size,
                    len(name), 0)
central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 46, 0, 12, 0, 0x5A21, crc,
                      len(body), size, len(name), 0, 0, 0, 0, 0o100644 << 16, 0)
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central) + len(name),
                  len(local) + len(name) + len(body), 0)
with open(out, "wb") as f:
    f.write(local + name + body + central + name + end)
PY
}

echo "making the $mib MiB shapes in $work" >&2
# tar stops at the pipe's close once head has its bytes.
(cd / && tar cf - usr/include usr/share/doc 2>/dev/null || true) | head -c "$((mib << 20))" >"$work/text"
(cd / && tar cf - usr/lib/x86_64-linux-gnu 2>/dev/null || true) | head -c "$((mib << 20))" \
    >"$work/binaries"
for shape in text binaries; do
    bzip2 -9 -k "$work/$shape"
    zip_of_stream "$work/$shape.bz2" "$work/$shape" "$work/$shape.zip"
done

# Each tool's command, timed directly (taskset execs the tool, so the peak memory is the
# tool's own); OUT is a fresh empty folder holding a link to the stream.
command_for() { # tool shape out
    case $1 in
    korvane) echo "$cli extract $work/$2.zip $3" ;;
    korvane-libbz2) echo "$baseline extract $work/$2.zip $3" ;;
    bsdtar) echo "bsdtar -xf $work/$2.zip -C $3" ;;
    bzip2) echo "bzip2 -dkf $3/data.bz2" ;;
    lbzip2) echo "lbzip2 -dkf $3/data.bz2" ;;
    esac
}
output_of() { # tool out
    case $1 in
    bzip2 | lbzip2) echo "$2/data" ;;
    *) echo "$2/data.bin" ;;
    esac
}

tools=(korvane bsdtar bzip2 lbzip2)
[ -n "$baseline" ] && tools+=(korvane-libbz2)
# Two cores, four where there are more, and all of them.
cores_list=$(printf '%s\n' 2 4 "$(nproc)" | awk -v all="$(nproc)" '$1 <= all' | sort -nu)
for shape in text binaries; do
    for cores in $cores_list; do
        cpus=0-$((cores - 1))
        label="$shape, $cores cores"
        echo "$label: $runs runs" >&2
        cat "$work/$shape.zip" "$work/$shape.bz2" >/dev/null
        for run in $(seq "$runs"); do
            for tool in $(bench_rotate "$run" "${tools[@]}"); do
                out=$work/out
                rm -rf "$out" && mkdir "$out" && ln "$work/$shape.bz2" "$out/data.bz2"
                sync
                # shellcheck disable=SC2046
                bench_measure "$results" "$label" "$tool" taskset -c "$cpus" \
                    $(command_for "$tool" "$shape" "$out")
                if [ "$run" = 1 ] && ! cmp -s "$(output_of "$tool" "$out")" "$work/$shape"; then
                    echo "$tool: wrong output for $label" >&2
                    exit 1
                fi
            done
        done
    done
done
rm -rf "$work/out"

python3 - "$results" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
cases = []
for r in rows:
    case = " ".join(r[:-5])
    if case not in cases:
        cases.append(case)
print("| case | tool | median wall s | korvane / tool | user + sys s | peak RSS MiB |")
print("|---|---|---:|---:|---:|---:|")
for case in cases:
    mine = [r for r in rows if " ".join(r[:-5]) == case]
    tools = []
    for r in mine:
        if r[-5] not in tools:
            tools.append(r[-5])
    def med(tool, f):
        return statistics.median(f(r) for r in mine if r[-5] == tool)
    wall = lambda r: float(r[-4]) / 1000
    cpu = lambda r: float(r[-3]) + float(r[-2])
    base = med("korvane", wall)
    for tool in tools:
        w = med(tool, wall)
        ratio = "" if tool == "korvane" else f"{base / w:.2f}"
        peak = max(int(r[-1]) for r in mine if r[-5] == tool)
        print(f"| {case} | {tool} | {w:.3f} | {ratio} | {med(tool, cpu):.2f} | {peak / 1024:.1f} |")
PY
echo
for shape in text binaries; do
    echo "$shape: $(stat -c %s "$work/$shape") bytes, bzip2 -9 stream $(stat -c %s "$work/$shape.bz2") bytes"
done
echo "$(nproc) cores, $(uname -r), load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
