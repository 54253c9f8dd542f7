#!/usr/bin/env bash
# What is on the card, measured: nginx on 127.0.0.1 serves a catalogue of 100 packages (about
# 200 KB each, half text, half incompressible), all ticked and installed once. Then, in
# alternating order, RUNS times each:
#   - `korvane-cli status --offline` and `korvane-cli verify` over the installed tree, against
#     `unzip -tq` over the same archives plus `cksum` over the tree (what a shell script would
#     do to check the same: the archives' CRCs, then the files' own);
#   - `korvane-cli install --changed` with nothing changed on the server or the card, against
#     a full `korvane-cli install`.
# The table gives median wall times, their ratios and the peak memory; strace counts how often
# verify opens and reads the tree's files.
#
#   bench/state/run.sh              RUNS=5 by default
#   RUNS=9 PACKAGES=200 bench/state/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
runs=${RUNS:-5}
packages=${PACKAGES:-100}

scripts/install-deps.sh $(grep -v '^#' scripts/build-deps.txt) nginx-light time python3 strace zip unzip

# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
bench_build_cli

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench-state-XXXXXX")
chmod 755 "$work"
trap 'bench_stop_nginx; rm -rf "$work"' EXIT
cd "$work"
mkdir -p program www/uploads www/packages
cp "$cli" program/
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

cat >peer.sh <<'PEER'
set -euo pipefail
for archive in program/*.zip; do unzip -tq "$archive" >/dev/null; done
find out -type f -print0 | xargs -0 cksum >/dev/null
PEER

cat >full.sh <<FULL
set -euo pipefail
# A first install: no archives, no record, an empty folder.
rm -rf out program/*.zip program/korvane-state.txt checklistupdate.ini
program/korvane-cli install --server "$server" --folder "$work/out"
FULL
bash full.sh >/dev/null
[ "$(find out -type f | wc -l)" -eq $((packages * 2)) ] || { echo "not every file unpacked" >&2; exit 1; }

results=$work/results.txt
: >"$results"
for run in $(seq "$runs"); do
    for side in $(bench_rotate "$run" status verify peer changed full); do
        case $side in
        status) bench_measure "$results" check status program/korvane-cli status --offline --folder "$work/out" ;;
        verify) bench_measure "$results" check verify program/korvane-cli verify --folder "$work/out" ;;
        peer) bench_measure "$results" check peer bash peer.sh ;;
        changed) bench_measure "$results" install changed program/korvane-cli install --changed --server "$server" --folder "$work/out" ;;
        full) bench_measure "$results" install full bash full.sh ;;
        esac
    done
done
# Each run must have left the tree whole.
program/korvane-cli verify --folder "$work/out" >/dev/null

# How often verify touches each file of the tree: one open and reads to its end.
strace -f -qq -e trace=openat,read -o strace.txt program/korvane-cli verify --folder "$work/out" >/dev/null
opened=$(grep -c "openat(.*$work/out\|openat([0-9]*, \"emu[0-9]*\.gpe\"\|openat([0-9]*, \"README.txt\"" strace.txt || true)
echo "verify over $((packages * 2)) files: $opened opens of the tree's files (strace)"

python3 - "$results" "$packages" "$runs" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def median(tool):
    return statistics.median(int(r[2]) for r in rows if r[1] == tool)
def peak(tool):
    return max(int(r[5]) for r in rows if r[1] == tool)
names = {"status": "korvane-cli status --offline", "verify": "korvane-cli verify",
         "peer": "unzip -tq each archive + cksum the tree", "changed": "korvane-cli install --changed",
         "full": "korvane-cli install (full)"}
print(f"\n{sys.argv[2]} packages ({int(sys.argv[2]) * 2} files), {sys.argv[3]} runs each, alternating")
print(f"| {'side':<40} | {'median wall (ms)':>16} | {'ratio':>6} | {'peak RSS (KiB)':>14} |")
print(f"|{'-' * 42}|{'-' * 18}|{'-' * 8}|{'-' * 16}|")
for tool, against in (("status", "peer"), ("verify", "peer"), ("peer", "peer"),
                      ("changed", "full"), ("full", "full")):
    print(f"| {names[tool]:<40} | {median(tool):>16.0f} | {median(tool) / median(against):>6.2f} | {peak(tool):>14} |")
PY
