#!/usr/bin/env bash
# Extraction onto an SD card's file system: korvane-cli extract against Info-ZIP `unzip -o -q`,
# each onto an identical fresh FAT32 image (mkfs.vfat -F 32) mounted with fusefat, in one run.
#
# The archive is the table's 2,000-file shape (bench/run-all.sh): files of 100 KB, half base64
# text, half incompressible, 100 to a folder, made with Info-ZIP zip in a temporary folder.
# Every run makes a fresh image for each tool, in alternating order, and times the tool alone;
# the tree it leaves is checked against the source (names and sizes every run, the bytes of
# every twentieth file in the first), and beside the times stands the number of read calls the
# fusefat daemon made on the image, the file system's own work, which is much steadier than
# the wall time on a shared machine. Needs root and /dev/fuse, as mounting a card does.
#
#   bench/fat/run.sh                  2,000 files, RUNS=3
#   FILES=200 RUNS=5 bench/fat/run.sh
#   KORVANE_BENCH_CLI=path/korvane-cli bench/fat/run.sh    a build made elsewhere
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
runs=${RUNS:-3}
files=${FILES:-2000}

if [ "$(id -u)" -ne 0 ] || [ ! -w /dev/fuse ]; then
    echo "bench/fat/run.sh: needs root and /dev/fuse to mount the FAT32 image" >&2
    exit 1
fi
"$root/scripts/install-deps.sh" $(grep -v '^#' "$root/scripts/build-deps.txt") time zip unzip
bench_build_cli

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench-fat-XXXXXX")
card=$work/card
fusefat_pid=""
unmount() {
    if [ -n "$fusefat_pid" ]; then
        for _ in $(seq 50); do fusermount -u "$card" 2>/dev/null && break; sleep 0.1; done
        wait "$fusefat_pid" 2>/dev/null || true
        fusefat_pid=""
    fi
}
trap 'unmount; rm -rf "$work"' EXIT

echo "making the archive of $files files" >&2
mkdir -p "$work/src" && (
    cd "$work/src"
    half=$((files * 100 * 1024 / 2))
    { head -c $((half * 3 / 4)) /dev/urandom | base64 -w 76; head -c "$half" /dev/urandom; } |
        split -b 102400 -d -a 5 - f
    i=0
    for f in f*; do
        d=dir$((i / 100))
        mkdir -p "$d" && mv "$f" "$d/"
        i=$((i + 1))
    done
    zip -qr "$work/many.zip" .
)
(cd "$work/src" && find . -type f -printf '%P %s\n' | sort) >"$work/expected.txt"
bytes=$(du -sb "$work/src" | cut -f1)
# Room for the files and FAT's clusters, twice over.
image_mib=$((bytes * 2 / 1024 / 1024 + 64))

# A fresh image, mounted as a card is by hand (fusefat -o rw+), in the foreground so that it
# is ours to wait for.
mount_card() {
    rm -f "$work/card.img"
    truncate -s "${image_mib}M" "$work/card.img"
    mkfs.vfat -F 32 "$work/card.img" >/dev/null
    mkdir -p "$card"
    fusefat -f -o rw+ "$work/card.img" "$card" >/dev/null 2>&1 &
    fusefat_pid=$!
    for _ in $(seq 100); do mountpoint -q "$card" && return; sleep 0.05; done
    echo "fusefat did not mount the image" >&2
    exit 1
}

extract() { # tool archive out
    case $1 in
    korvane) echo "$cli extract $2 $3" ;;
    unzip) echo "unzip -o -q $2 -d $3" ;;
    esac
}

results=$work/results.txt
: >"$results"
cat "$work/many.zip" >/dev/null # every tool starts from a warm cache
for run in $(seq "$runs"); do
    for tool in $(bench_rotate "$run" korvane unzip); do
        mount_card
        sync
        # unzip warns that it cannot set the modes (exit 1); korvane-cli must write everything.
        # shellcheck disable=SC2046
        bench_measure "$results" "extract onto FAT32" "$tool" $(extract "$tool" "$work/many.zip" "$card/out") 2>>"$work/stderr-$tool.txt" || true
        # A tree short of files (a build that fails on FAT) is measured all the same, and said.
        (cd "$card/out" 2>/dev/null && find . -type f -printf '%P %s\n' | sort) >"$work/got.txt" || true
        landed=$(comm -12 "$work/got.txt" "$work/expected.txt" | wc -l)
        if [ "$run" -eq 1 ] && cmp -s "$work/got.txt" "$work/expected.txt"; then
            awk 'NR % 20 == 1 { print $1 }' "$work/expected.txt" | while read -r f; do
                cmp -s "$work/src/$f" "$card/out/$f" || { echo "$tool: $f differs" >&2; exit 1; }
            done
        fi
        # The file system's own work: fusefat reads the image a directory entry at a time.
        reads=$(awk '/^syscr/ { print $2 }' "/proc/$fusefat_pid/io")
        unmount
        echo "$tool $landed $reads" >>"$work/landed.txt"
        echo "run $run $tool: $(tail -1 "$results" | awk '{ print $(NF-3) / 1000 " s" }'), $landed files" >&2
    done
done

python3 - "$results" "$runs" "$(wc -l <"$work/expected.txt")" "$(stat -c %s "$work/many.zip")" \
    "$work/landed.txt" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
runs, files, size = sys.argv[2], sys.argv[3], sys.argv[4]
landed, reads = {}, {}
for line in open(sys.argv[5]):
    tool, count, calls = line.split()
    landed[tool] = min(landed.get(tool, int(count)), int(count))
    reads.setdefault(tool, []).append(int(calls))
def col(tool, i):
    return [float(r[i]) for r in rows if r[-5] == tool]
print(f"{files} files of 100 KB ({size} bytes of archive) onto a fresh FAT32 image by fusefat, "
      f"medians of {runs} alternating runs:")
print()
print("| tool | median wall s | korvane / tool | user s | system s | peak RSS MiB | files on the card | fusefat's reads |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
base = statistics.median(col("korvane", -4))
for tool in ("korvane", "unzip"):
    wall = statistics.median(col(tool, -4))
    ratio = "" if tool == "korvane" else f"{base / wall:.2f}"
    print(f"| {tool} | {wall / 1000:.2f} | {ratio} | {statistics.median(col(tool, -3)):.2f} | "
          f"{statistics.median(col(tool, -2)):.2f} | {max(col(tool, -1)) / 1024:.1f} | "
          f"{landed[tool]} of {files} | {statistics.median(reads[tool]):,.0f} |")
PY
echo
echo "$(nproc) cores, $(uname -r), load average $(cut -d' ' -f1-3 /proc/loadavg) at the end."
