#!/usr/bin/env bash
# The whole benchmark table: downloads from nginx on 127.0.0.1 and extraction of four archive
# shapes (and over an existing tree), korvane-cli side by side with its peers, alternating
# runs, medians, with user and system time and peak memory beside each figure; then
# bench/bzip2/run.sh's table.
#
#   bench/run-all.sh            full sizes, 5 runs; rewrites the table in bench/README.md
#   bench/run-all.sh --quick    small sizes, 3 runs; prints the table only (a few minutes)
#   RUNS=9 bench/run-all.sh     more runs
#   bench/run-all.sh --no-write full sizes, table printed only
#   KORVANE_BENCH_CMAKE="-DKORVANE_INFLATE=zlib" bench/run-all.sh --quick   another build
#   KORVANE_BENCH_CLI=path/korvane-cli bench/run-all.sh --no-write         a build made elsewhere
#
# Inputs are made in a temporary folder at run time and removed afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"

quick=false
write=true
for arg in "$@"; do
    case $arg in
    --quick) quick=true write=false ;;
    --no-write) write=false ;;
    *) echo "usage: bench/run-all.sh [--quick] [--no-write]" >&2; exit 2 ;;
    esac
done
if $quick; then
    runs=${RUNS:-3}
    download_mib=(1 16 64)
    many_files=200 big_mib=128 tiny_files=10000 stored_mib=64
else
    runs=${RUNS:-5}
    download_mib=(1 64 256 1024)
    many_files=2000 big_mib=1024 tiny_files=100000 stored_mib=500
fi

"$root/scripts/install-deps.sh" $(grep -v '^#' "$root/scripts/build-deps.txt") \
    nginx curl wget time python3 zip unzip libarchive-tools p7zip-full
# shellcheck disable=SC2086
bench_build_cli ${KORVANE_BENCH_CMAKE:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench-all-XXXXXX")
chmod 755 "$work" # nginx workers may run as another user
trap 'bench_stop_nginx; rm -rf "$work"' EXIT
results=$work/results.txt
: >"$results"

# ---- downloads ----
bench_start_nginx "$work/http"
# Each tool's command, timed directly (no shell between time and the tool, so the peak memory
# is the tool's own); the paths hold no blanks.
download() { # tool url out
    case $1 in
    korvane) echo "$cli fetch $2 $3" ;;
    curl) echo "curl -s -o $3 $2" ;;
    wget) echo "wget -q -O $3 $2" ;;
    curl-null) echo "curl -s -o /dev/null $2" ;;
    cp) echo "cp $work/http/www/${2##*/} $3" ;;
    esac
}
download_tools=(korvane curl wget curl-null cp)
for mib in "${download_mib[@]}"; do
    body=$work/http/www/body-$mib.bin
    echo "download: $mib MiB, $runs runs" >&2
    head -c "$((mib * 1024 * 1024))" /dev/urandom >"$body"
    chmod 644 "$body"
    cat "$body" >/dev/null
    url="http://127.0.0.1:$nginx_port/body-$mib.bin"
    for run in $(seq "$runs"); do
        for tool in $(bench_rotate "$run" "${download_tools[@]}"); do
            rm -f "$work/out.bin"
            # shellcheck disable=SC2046
            bench_measure "$results" "download $mib MiB" "$tool" \
                $(download "$tool" "$url" "$work/out.bin")
            if [ "$tool" != curl-null ] && ! cmp -s "$work/out.bin" "$body"; then
                echo "$tool: wrong body for $mib MiB" >&2
                exit 1
            fi
        done
    done
    rm -f "$body" "$work/out.bin"
done
bench_stop_nginx

# ---- extraction ----
make_archives() {
    local src=$work/src
    echo "making the archives" >&2
    # Files of 100 KB, half base64 text, half incompressible, 100 to a folder.
    mkdir -p "$src/many" && (
        cd "$src/many"
        local half=$((many_files * 100 * 1024 / 2))
        { head -c $((half * 3 / 4)) /dev/urandom | base64 -w 76; head -c "$half" /dev/urandom; } |
            split -b 102400 -d -a 5 - f
        local i=0
        for f in f*; do
            local d=dir$((i / 100))
            mkdir -p "$d" && mv "$f" "$d/"
            i=$((i + 1))
        done
        zip -qr "$work/many.zip" .
    )
    # One deflated entry of base64 text.
    mkdir -p "$src/big" && (
        cd "$src/big"
        head -c $((big_mib * 1024 * 1024 * 3 / 4)) /dev/urandom | base64 -w 76 >big.txt
        zip -q "$work/big.zip" big.txt
    )
    # Tiny text files of 400 bytes, 100 folders.
    mkdir -p "$src/tiny" && (
        cd "$src/tiny"
        head -c $((tiny_files * 300)) /dev/urandom | base64 -w 0 | head -c $((tiny_files * 400)) |
            split -b 400 -d -a 6 - s
        for p in $(seq -w 0 99); do mkdir "d$p" && mv s????"$p" "d$p"/ 2>/dev/null || true; done
        zip -qr "$work/tiny.zip" .
    )
    # Incompressible files of 100 MB (or less in quick mode), stored.
    mkdir -p "$src/stored" && (
        cd "$src/stored"
        local left=$stored_mib i=0
        while [ "$left" -gt 0 ]; do
            local n=$((left < 100 ? left : 100))
            head -c $((n * 1000 * 1000)) /dev/urandom >"s$i.bin"
            left=$((left - n)) i=$((i + 1))
        done
        zip -q -0 "$work/stored.zip" ./*.bin
    )
    rm -rf "$src"
}
make_archives

extract() { # tool archive out
    case $1 in
    korvane) echo "$cli extract $2 $3" ;;
    unzip) echo "unzip -o -q $2 -d $3" ;;
    bsdtar) echo "bsdtar -xf $2 -C $3" ;;
    7z) echo "7z x -y -aoa -bd -bso0 -bsp0 -o$3 $2" ;;
    esac
}
extract_tools=(korvane unzip bsdtar 7z)
shapes=(
    "many:$many_files × 100 KB"
    "big:one $big_mib MiB entry"
    "tiny:$tiny_files tiny files"
    "stored:$stored_mib MB stored"
    "over:$many_files × 100 KB over an existing tree"
)
for shape in "${shapes[@]}"; do
    name=${shape%%:*} label=${shape#*:}
    archive=$work/$name.zip
    [ "$name" = over ] && archive=$work/many.zip
    cat "$archive" >/dev/null # every tool starts from a warm cache
    echo "extract: $label, $runs runs" >&2
    for run in $(seq "$runs"); do
        for tool in $(bench_rotate "$run" "${extract_tools[@]}"); do
            rm -rf "$work/out" && mkdir "$work/out"
            # shellcheck disable=SC2046
            [ "$name" = over ] && $(extract "$tool" "$archive" "$work/out") >/dev/null
            sync
            # shellcheck disable=SC2046
            bench_measure "$results" "extract $label" "$tool" $(extract "$tool" "$archive" "$work/out")
        done
    done
    rm -rf "$work/out"
done

table=$work/table.md
python3 - "$results" "$runs" >"$table" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
cases = []
for r in rows:
    case = " ".join(r[:-5])
    if case not in cases:
        cases.append(case)
print("| case | tool | median wall s | korvane / tool | user s | system s | peak RSS MiB |")
print("|---|---|---:|---:|---:|---:|---:|")
for case in cases:
    mine = [r for r in rows if " ".join(r[:-5]) == case]
    tools = ["korvane"]
    for r in mine:
        if r[-5] not in tools:
            tools.append(r[-5])
    def med(tool, i):
        return statistics.median(float(r[i]) for r in mine if r[-5] == tool)
    base = med("korvane", -4)
    for tool in tools:
        wall = med(tool, -4)
        peak = max(int(r[-1]) for r in mine if r[-5] == tool)
        ratio = "" if tool == "korvane" else f"{base / wall:.2f}" if wall > 0 else "-"
        print(f"| {case} | {tool} | {wall / 1000:.3f} | {ratio} | {med(tool, -3):.2f} | "
              f"{med(tool, -2):.2f} | {peak / 1024:.1f} |")
PY
# ---- bzip2: its own script, on two cores and on all ----
bzip2_mib=64
$quick && bzip2_mib=16
echo "bzip2: bench/bzip2/run.sh, $bzip2_mib MiB, $runs runs" >&2
RUNS=$runs MIB=$bzip2_mib KORVANE_BENCH_CLI=$cli "$root/bench/bzip2/run.sh" >"$work/bzip2.md"

{
    echo "Medians of $runs alternating runs; $(nproc) cores, $(uname -r), load average" \
        "$(cut -d' ' -f1-3 /proc/loadavg) at the end."
    echo
    cat "$table"
    echo
    echo "bzip2 (\`bench/bzip2/run.sh\`, entries of $bzip2_mib MiB):"
    echo
    cat "$work/bzip2.md"
} >"$work/block.md"
cat "$work/block.md"

if $write; then
    python3 - "$root/bench/README.md" "$work/block.md" <<'PY'
import re, sys
readme, block = open(sys.argv[1]).read(), open(sys.argv[2]).read()
begin, end = "<!-- run-all:begin -->", "<!-- run-all:end -->"
new = f"{begin}\n{block}{end}"
if begin in readme:
    readme = re.sub(re.escape(begin) + ".*?" + re.escape(end), lambda _: new, readme, flags=re.S)
else:
    readme += f"\n## The whole table: `bench/run-all.sh`\n\n{new}\n"
open(sys.argv[1], "w").write(readme)
PY
    echo "bench/README.md updated" >&2
fi
