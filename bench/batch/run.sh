#!/usr/bin/env bash
# The download batch against a shell loop: nginx on 127.0.0.1 serves a catalogue of 200
# packages (about 200 KB each, half text, half incompressible), all ticked. One side runs
# `korvane-cli install`; the other fetches the same catalogue with curl and then runs
# `curl -s -o` and `unzip -o -q` once per package. Runs alternate; the table gives the median
# wall times, their ratio and the peak memory. nginx logs each request's connection serial
# number, so the script also shows how many connections each side opened.
#
#   bench/batch/run.sh              RUNS=5 by default
#   RUNS=9 PACKAGES=400 bench/batch/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
runs=${RUNS:-5}
packages=${PACKAGES:-200}

scripts/install-deps.sh $(grep -v '^#' scripts/build-deps.txt) nginx-light curl time python3

build=${KORVANE_BUILD_DIR:-build}
case $build in /*) ;; *) build=$top/$build ;; esac
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target korvane-cli >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench-batch-XXXXXX")
chmod 755 "$work" # nginx workers may run as another user
# shellcheck source=bench/lib.sh
. "$top/bench/lib.sh"
trap 'bench_stop_nginx; rm -rf "$work"' EXIT
cd "$work"

# korvane-cli keeps its archives beside itself: it runs from a copy in its own folder.
mkdir -p program www/uploads www/packages
cp "$build/src/cli/korvane-cli" program/
bench_start_nginx "$work" "$work/access.log"
server=127.0.0.1:$nginx_port

echo "Making $packages packages in $work ..." >&2
for i in $(seq -f '%03g' 1 "$packages"); do
    mkdir -p "pkg/emu$i"
    head -c 75000 /dev/urandom | base64 -w 76 >"pkg/emu$i/README.txt"
    head -c 100000 /dev/urandom >"pkg/emu$i/emu$i.gpe"
    (cd pkg && zip -q -r -X "../www/packages/emu$i.zip" "emu$i")
done
rm -rf pkg
{
    echo "[items]"
    for i in $(seq -f '%03g' 1 "$packages"); do echo "Emulator $i=1"; done
    echo "[FileServer]"
    n=0
    for i in $(seq -f '%03g' 1 "$packages"); do echo "FileServer$n=http://$server/packages/emu$i.zip"; n=$((n + 1)); done
    echo "[FileLocal]"
    n=0
    for i in $(seq -f '%03g' 1 "$packages"); do echo "FileLocal$n=emu$i.zip"; n=$((n + 1)); done
} >www/uploads/checklistupdate.txt
chmod -R a+rX www

# The loop: the catalogue with curl, then per package one curl and one unzip, as a shell script
# would do the batch by hand.
cat >loop.sh <<'LOOP'
set -euo pipefail
server=$1 out=$2
curl -s -o checklistupdate.ini "http://$server/uploads/checklistupdate.txt"
sed -n 's/^FileServer[0-9]*=//p' checklistupdate.ini | while read -r url; do
    file=program/${url##*/}
    curl -s -o "$file" "$url"
    unzip -o -q "$file" -d "$out"
done
LOOP

results=$work/results.txt
: >"$results"
measure() { # tool, command...
    local tool=$1
    shift
    rm -rf out program/*.zip checklistupdate.ini
    mkdir out
    : >access.log
    kill -USR1 "$nginx_pid" # reopen the log
    sleep 0.2
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o mem.txt "$@" >stdout.txt
    end=$(date +%s%N)
    [ "$(find out -type f | wc -l)" -eq $((packages * 2)) ] || { echo "$tool: not every file unpacked" >&2; exit 1; }
    cmp -s out/emu001/emu001.gpe <(unzip -p www/packages/emu001.zip emu001/emu001.gpe) ||
        { echo "$tool: a file differs" >&2; exit 1; }
    sleep 0.2
    local requests connections
    requests=$(wc -l <access.log)
    connections=$(cut -d' ' -f1 access.log | sort -u | wc -l)
    echo "$tool $(((end - start) / 1000000)) $(cat mem.txt) $requests $connections" >>"$results"
}
for run in $(seq "$runs"); do
    if [ $((run % 2)) -eq 1 ]; then order="korvane loop"; else order="loop korvane"; fi
    for tool in $order; do
        case $tool in
        korvane) measure korvane program/korvane-cli install --server "$server" --folder "$work/out" ;;
        loop) measure loop bash loop.sh "$server" "$work/out" ;;
        esac
    done
    [ "$(grep -c '^\[+\] ' stdout.txt || true)" -le "$packages" ]
done
echo "The last korvane-cli install, from nginx's access log (\$connection \$connection_requests \"\$request\"):"
measure korvane program/korvane-cli install --server "$server" --folder "$work/out"
head -3 access.log
echo "..."
tail -2 access.log
echo "log lines printed: $(grep -c '^\[+\] ' stdout.txt) of $packages"

python3 - "$results" "$packages" "$runs" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def stats(tool):
    mine = [r for r in rows if r[0] == tool]
    return (statistics.median(int(r[1]) for r in mine), max(int(r[2]) for r in mine),
            mine[-1][3], sorted({r[4] for r in mine}))
k = stats("korvane")
l = stats("loop")
print(f"\n{sys.argv[2]} packages from nginx on 127.0.0.1, {sys.argv[3]} runs each, alternating")
print(f"| {'side':<38} | {'median wall (ms)':>16} | {'peak RSS (KiB)':>14} | {'requests':>8} | {'connections':>11} |")
for name, s in (("korvane-cli install", k), ("curl -s -o + unzip -o -q per package", l)):
    print(f"| {name:<38} | {s[0]:>16.0f} | {s[1]:>14} | {s[2]:>8} | {','.join(s[3]):>11} |")
print(f"wall-time ratio korvane/loop: {k[0] / l[0]:.2f}")
PY
