#!/usr/bin/env bash
# Hostile archives (bench/hostile/make_archives.py) extracted by korvane-cli, Info-ZIP unzip and
# bsdtar, side by side in one run: the bytes each writes, its user and system time, its peak
# resident memory, its exit code and the line of what it says that names the fault. Each run
# is cut off after LIMIT seconds (300 by default; exit code 124).
#
#   bench/hostile/run.sh              every archive
#   bench/hostile/run.sh scan-one     the archives whose names start with these words
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
limit=${LIMIT:-300}

scripts/install-deps.sh $(grep -v '^#' scripts/build-deps.txt) libarchive-tools time

root=$top
# shellcheck source=bench/lib.sh
source bench/lib.sh
bench_build_cli

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench-hostile-XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 bench/hostile/make_archives.py "$work/archives"

command_for() {
    case $1 in
    korvane) echo "$cli extract $2 $3" ;;
    unzip) echo "unzip -o -q $2 -d $3" ;;
    bsdtar) echo "bsdtar -xf $2 -C $3" ;;
    esac
}

printf '| %-26s | %-7s | %13s | %6s | %8s | %8s | %5s | %s\n' archive tool "bytes written" \
    "user s" "system s" "peak MiB" exit "what it said"
for archive in "$work"/archives/*.zip; do
    name=$(basename "$archive" .zip)
    if (($# > 0)); then
        wanted=0
        for word in "$@"; do [[ $name == "$word"* ]] && wanted=1; done
        ((wanted)) || continue
    fi
    cat "$archive" >/dev/null
    for tool in korvane unzip bsdtar; do
        rm -rf "$work/out" && mkdir "$work/out"
        status=0
        # shellcheck disable=SC2046
        /usr/bin/time -f '%U %S %M' -o "$work/usage" timeout --kill-after=10 "$limit" \
            $(command_for "$tool" "$archive" "$work/out") </dev/null >/dev/null \
            2>"$work/said" || status=$?
        read -r user system kib < <(tail -1 "$work/usage")
        ((status == 124)) && echo "cut off after $limit s" >>"$work/said"
        written=$(find "$work/out" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
        # The line that tells most: one naming the fault, else the first.
        said=$({ grep -v '^Command exited' "$work/said" || true; } >"$work/lines"
            grep -m1 -iE 'overlaps|overlapped|bomb|damaged:|error:|cut off' "$work/lines" || head -1 "$work/lines")
        said=$(echo "$said" | cut -c1-110)
        printf '| %-26s | %-7s | %13s | %6s | %8s | %8s | %5s | %s\n' "$name" "$tool" \
            "$written" "$user" "$system" "$(awk -v m="$kib" 'BEGIN { printf "%.1f", m / 1024 }')" \
            "$status" "$said"
    done
done
rm -rf "$work/out"
