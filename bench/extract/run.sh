#!/usr/bin/env bash
# Extraction speed and memory: korvane-cli extract against Info-ZIP `unzip -o -q` and
# libarchive's `bsdtar -xf`, side by side on the same archives, in one run.
#
# Two archives, made here with Info-ZIP zip in a temporary folder: about 200 MB in about
# 2,000 files (half text, half incompressible), and 100,000 small text entries. Every tool
# extracts each archive RUNS times into a fresh empty folder, in rotating order; the table
# gives the median wall time, the ratio to korvane-cli's, and the highest peak resident
# memory (GNU time's %M).
#
#   bench/extract/run.sh            RUNS=5 by default
#   RUNS=9 bench/extract/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
runs=${RUNS:-5}

scripts/install-deps.sh $(grep -v '^#' scripts/build-deps.txt) libarchive-tools time

build=${KORVANE_BUILD_DIR:-build}
case $build in /*) ;; *) build=$top/$build ;; esac
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target korvane-cli >/dev/null
cli=$build/src/cli/korvane-cli

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench-extract-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "Making the archives in $work ..." >&2
# ~200 MB in ~2,000 files of 100 KiB, 100 to a folder.
mkdir big && (
    cd big
    { head -c 75M /dev/urandom | base64 -w 76; head -c 100M /dev/urandom; } |
        split -b 102400 -d -a 4 - f
    for p in $(seq -w 0 20); do mkdir "dir$p" && mv f"$p"?? "dir$p"/; done
    zip -qr ../big.zip .
)
# 100,000 entries of 400 bytes of text, 1,000 to a folder.
mkdir small && (
    cd small
    head -c 30000000 /dev/urandom | base64 -w 0 | split -b 400 -d -a 5 - s
    for p in $(seq -w 0 99); do mkdir "d$p" && mv s???"$p" "d$p"/; done
    zip -qr ../small.zip .
)
rm -rf big small

# Each tool's command for ARCHIVE and an existing empty folder OUT, timed directly (no shell
# between time and the tool, so the peak memory is the tool's own).
command_for() {
    case $1 in
    korvane) echo "$cli extract $2 $3" ;;
    unzip) echo "unzip -o -q $2 -d $3" ;;
    bsdtar) echo "bsdtar -xf $2 -C $3" ;;
    esac
}

tools=(korvane unzip bsdtar)
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

for archive in big.zip small.zip; do
    cat "$archive" >/dev/null # every tool starts from a warm cache
    entries=$(unzip -Z -1 "$archive" | wc -l)
    printf '\n%s: %s bytes, %s entries, %s runs each\n' "$archive" "$(stat -c %s "$archive")" \
        "$entries" "$runs"
    for tool in "${tools[@]}"; do : >"times-$tool"; : >"mem-$tool"; done
    for run in $(seq 1 "$runs"); do
        for k in 0 1 2; do
            tool=${tools[$(((run + k) % 3))]}
            rm -rf out && mkdir out && sync
            # shellcheck disable=SC2046
            /usr/bin/time -f '%e %M' -o measure $(command_for "$tool" "$work/$archive" "$work/out") </dev/null
            read -r seconds kib <measure
            echo "$seconds" >>"times-$tool"
            echo "$kib" >>"mem-$tool"
        done
    done
    base=$(median <times-korvane)
    printf '| %-22s | %10s | %16s | %14s |\n' tool "median s" "ratio to korvane" "peak RSS MiB"
    for tool in "${tools[@]}"; do
        t=$(median <"times-$tool")
        mem=$(sort -n "mem-$tool" | tail -1)
        printf '| %-22s | %10s | %16s | %14s |\n' "$tool" "$t" \
            "$(awk -v t="$t" -v b="$base" 'BEGIN { printf "%.2f", t / b }')" \
            "$(awk -v m="$mem" 'BEGIN { printf "%.1f", m / 1024 }')"
    done
done
rm -rf out
