# Pieces the benchmarks share; sourced, never run. Needs $root (the repository) set.

# bench_build_cli [cmake options...]: builds korvane-cli in Release and sets $cli.
bench_build_cli() {
    if [ -n "${KORVANE_BENCH_CLI:-}" ]; then # another build, measured as it stands
        cli=$KORVANE_BENCH_CLI
        return
    fi
    local build=${KORVANE_BENCH_BUILD_DIR:-$root/build-bench}
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF \
        "$@" >/dev/null
    cmake --build "$build" --target korvane-cli >/dev/null
    cli="$build/src/cli/korvane-cli"
}

# bench_free_port: an ephemeral port on 127.0.0.1 that nothing listens on right now.
bench_free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# bench_start_nginx FOLDER [ACCESS_LOG] [DIRECTIVES]: serves FOLDER/www on 127.0.0.1 with
# sendfile, as a static site would; sets $nginx_port and $nginx_pid. FOLDER must be readable by
# nginx's workers. With ACCESS_LOG (may be empty), each request is logged there after its
# connection's serial number and its count on that connection. DIRECTIVES go into the server
# block, e.g. "location /packages/ { limit_rate 3m; }".
bench_start_nginx() {
    local folder=$1 log="access_log off;"
    if [ -n "${2:-}" ]; then
        log="log_format conn '\$connection \$connection_requests \"\$request\" \$status \$body_bytes_sent \"\$http_user_agent\"';
    access_log $2 conn;"
    fi
    mkdir -p "$folder/www" "$folder/tmp"
    nginx_port=$(bench_free_port)
    cat >"$folder/nginx.conf" <<CONF
worker_processes 1;
daemon on;
pid $folder/nginx.pid;
error_log $folder/error.log;
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
events { worker_connections 64; }
http {
    $log
    sendfile on;
    client_body_temp_path $folder/tmp/body;
    proxy_temp_path $folder/tmp/proxy;
    fastcgi_temp_path $folder/tmp/fastcgi;
    uwsgi_temp_path $folder/tmp/uwsgi;
    scgi_temp_path $folder/tmp/scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        root $folder/www;
        ${3:-}
    }
}
CONF
    nginx -p "$folder" -c "$folder/nginx.conf"
    for _ in $(seq 50); do [ -s "$folder/nginx.pid" ] && break; sleep 0.1; done
    nginx_pid=$(cat "$folder/nginx.pid")
}

# bench_stop_nginx: stops the nginx that bench_start_nginx started, if it still runs.
bench_stop_nginx() {
    if [ -n "${nginx_pid:-}" ] && kill -0 "$nginx_pid" 2>/dev/null; then
        kill -QUIT "$nginx_pid"
        for _ in $(seq 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
    fi
    nginx_pid=""
}

# bench_measure RESULTS CASE TOOL COMMAND...: runs COMMAND once under GNU time, with nothing
# in between (so the peak memory is the tool's own), and appends
# "CASE TOOL wall_ms user_s system_s peak_kib" to RESULTS (also when COMMAND fails).
bench_measure() {
    local results=$1 case=$2 tool=$3
    shift 3
    local start end usage
    usage=$(mktemp)
    start=$(date +%s%N)
    /usr/bin/time -q -f "%U %S %M" -o "$usage" "$@" </dev/null >/dev/null
    end=$(date +%s%N)
    echo "$case $tool $(((end - start) / 1000000)) $(cat "$usage")" >>"$results"
    rm -f "$usage"
}

# bench_rotate RUN TOOLS...: the tools in the order for this run, each first once in turn.
bench_rotate() {
    local run=$1
    shift
    local tools=("$@") n=$# k
    for ((k = 0; k < n; k++)); do echo "${tools[$(((run + k) % n))]}"; done
}

# bench_serve_random_body MIB: makes $work, a temporary folder, and serves MIB random bytes
# from it as $work/www/body.bin at $url. At exit nginx stops, the caller's bench_at_exit runs
# if it has one, and $work goes.
bench_serve_random_body() {
    work=$(mktemp -d)
    chmod 755 "$work" # nginx workers may run as another user
    trap 'bench_stop_nginx; if declare -F bench_at_exit >/dev/null; then bench_at_exit; fi; rm -rf "$work"' EXIT
    bench_start_nginx "$work"
    head -c "$(($1 * 1024 * 1024))" /dev/urandom >"$work/www/body.bin"
    chmod 644 "$work/www/body.bin"
    url="http://127.0.0.1:$nginx_port/body.bin"
}
