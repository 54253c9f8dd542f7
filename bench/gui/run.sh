#!/usr/bin/env bash
# Downloads one large body from nginx on 127.0.0.1 through the main window (TForm1 shown under
# the offscreen platform, its client, progress handler and bar) and with korvane-cli fetch,
# alternating, and prints the median wall times and their ratios. The window's transfer time is
# taken inside it, around the retrieval alone; korvane-cli's is its whole run (it starts in
# about a millisecond).
# A third contender, the same window never shown, tells the bar's painting from the rest.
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

work=$(mktemp -d)
chmod 755 "$work" # nginx workers may run as another user
nginx_pid=""
cleanup() {
    if [ -n "$nginx_pid" ] && kill -0 "$nginx_pid" 2>/dev/null; then
        kill -QUIT "$nginx_pid"
        for _ in $(seq 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
    fi
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/tmp"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/www/body.bin"
chmod 644 "$work/www/body.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon on;
pid $work/nginx.pid;
error_log $work/error.log;
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    client_body_temp_path $work/tmp/body;
    proxy_temp_path $work/tmp/proxy;
    fastcgi_temp_path $work/tmp/fastcgi;
    uwsgi_temp_path $work/tmp/uwsgi;
    scgi_temp_path $work/tmp/scgi;
    server {
        listen 127.0.0.1:$port;
        root $work/www;
    }
}
CONF
nginx -p "$work" -c "$work/nginx.conf"
for _ in $(seq 50); do [ -s "$work/nginx.pid" ] && break; sleep 0.1; done
nginx_pid=$(cat "$work/nginx.pid")

url="http://127.0.0.1:$port/body.bin"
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
    local transfer=$(( (end - start) / 1000 ))
    [ -s "$work/transfer.txt" ] && transfer=$(cat "$work/transfer.txt")
    rm -f "$work/transfer.txt"
    echo "$tool $(( (end - start) / 1000 )) $transfer $(cat "$work/mem.txt")" >>"$results"
}
for _ in $(seq "$runs"); do
    measure window env QT_QPA_PLATFORM=offscreen "$window" "$url" "$work/out.bin" "$work/transfer.txt"
    measure cli "$cli" fetch "$url" "$work/out.bin"
    measure hidden env QT_QPA_PLATFORM=offscreen "$window" --hidden "$url" "$work/out.bin" "$work/transfer.txt"
done

python3 - "$results" "$size_mib" "$runs" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def stats(tool):
    pick = [r for r in rows if r[0] == tool]
    return (statistics.median(int(r[1]) for r in pick) / 1000,
            statistics.median(int(r[2]) for r in pick) / 1000,
            max(int(r[3]) for r in pick))
w_wall, w_transfer, w_mem = stats("window")
h_wall, h_transfer, h_mem = stats("hidden")
c_wall, c_transfer, c_mem = stats("cli")
mib = int(sys.argv[2])
print(f"body {mib} MiB from nginx on 127.0.0.1, {sys.argv[3]} runs each, alternating")
print(f"{'tool':<22}{'process (ms)':>14}{'transfer (ms)':>15}{'MiB/s':>8}{'peak RSS (KiB)':>16}")
for name, wall, transfer, mem in (("TForm1 (offscreen)", w_wall, w_transfer, w_mem),
                                  ("TForm1 never shown", h_wall, h_transfer, h_mem),
                                  ("korvane-cli fetch", c_wall, c_transfer, c_mem)):
    print(f"{name:<22}{wall:>14.0f}{transfer:>15.0f}{mib * 1000 / transfer:>8.0f}{mem:>16}")
print(f"transfer ratio window/cli: {w_transfer / c_transfer:.3f} (the window may cost at most 1.05)")
print(f"process ratio window/cli:  {w_wall / c_wall:.3f} (includes Qt's start-up)")
print(f"transfer ratio window/never shown: {w_transfer / h_transfer:.3f} (what painting the bar costs)")
PY
