#!/usr/bin/env bash
# The Win32 window against korvane-cli.exe under wine, side by side in one run: one package of
# about 200 MB from nginx on 127.0.0.1, "Check for updates [ ONLINE ]" and "Download" on a
# shown TForm1 (the real handlers, the window kept painted and its input dropped while they
# work) against korvane-cli.exe install, in rotating order; medians and ratios. The window
# times its two clicks inside its process; korvane-cli's install routine run inside the same
# kind of process is timed the same way, and korvane-cli.exe's whole run is timed from outside.
# Usage: bench/gui/windows.sh [package MiB (200)] [runs (5)]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
size_mib=${1:-200}
runs=${2:-5}

"$root/scripts/install-deps.sh" cmake ninja-build g++-mingw-w64-x86-64-posix \
    gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 \
    fonts-wine xvfb x11-utils nginx-light python3 zip
. "$root/scripts/wine-desktop.sh"

build=${KORVANE_BENCH_BUILD_DIR:-$root/build-bench-windows}
cmake --no-warn-unused-cli -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DKORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-3}" --target korvane-cli \
    korvane-window-bench >"$build/bench-build.log" || { cat "$build/bench-build.log" >&2; exit 1; }

. "$root/bench/lib.sh"
work=$(mktemp -d)
chmod 755 "$work" # nginx workers may run as another user
trap 'bench_stop_nginx; wine_desktop_stop; rm -rf "$work"' EXIT
bench_start_nginx "$work"

# The package: an emulator folder of base64 text, which deflates to about the random bytes it
# encodes, so the archive is about size_mib MiB and unpacks to a third more.
mkdir -p "$work/package/emu" "$work/www/uploads" "$work/www/packages"
for n in 1 2 3 4 5 6 7 8; do
    head -c "$((size_mib * 1024 * 1024 / 8))" /dev/urandom | base64 -w 76 >"$work/package/emu/data$n.txt"
done
echo "readme" >"$work/package/emu/README.txt"
(cd "$work/package" && zip -q -r -6 "$work/www/packages/big.zip" emu)
chmod -R a+rX "$work/www"
host=127.0.0.1:$nginx_port
printf '[items]\nBig package=1\n[FileServer]\nFileServer0=http://%s/packages/big.zip\n[FileLocal]\nFileLocal0=big.zip\n' \
    "$host" >"$work/www/uploads/checklistupdate.txt"
catalogue=http://$host/uploads/checklistupdate.txt
archive_mb=$(python3 -c "import os; print(round(os.path.getsize('$work/www/packages/big.zip') / 1e6))")

# Both keep their archives in their own folder, as the programs do.
mkdir -p "$work/program" "$work/start"
cp "$build/src/cli/korvane-cli.exe" "$build/bench/gui/korvane-window-bench.exe" "$work/program/"
wine_desktop_start "$work"
win() { winepath -w "$1" 2>/dev/null </dev/null | tr -d '\r'; }
out=$(win "$work/out")
timing=$(win "$work/timing.txt")

results="$work/results.txt"
: >"$results"
measure() { # tool, command...
    local tool=$1
    shift
    rm -rf "$work/out" "$work/program/big.zip" "$work/timing.txt" "$work/program/checklistupdate.ini"
    local start end
    start=$(date +%s%N)
    (cd "$work/start" && "$@" >/dev/null </dev/null)
    end=$(date +%s%N)
    cmp -s "$work/out/emu/data8.txt" "$work/package/emu/data8.txt" &&
        cmp -s "$work/program/big.zip" "$work/www/packages/big.zip" ||
        { echo "$tool: the package did not arrive whole" >&2; exit 1; }
    local wall=$(((end - start) / 1000))
    # The in-process contenders time their work themselves; the binary's run is its work.
    local batch=$wall batch_cpu=0
    [ -s "$work/timing.txt" ] && read -r batch batch_cpu <"$work/timing.txt"
    echo "$tool $wall $batch $batch_cpu" >>"$results"
}
contenders=(window incli cli)
contender() {
    case $1 in
    window) measure window wine "$work/program/korvane-window-bench.exe" batch "$catalogue" "$out" "$timing" ;;
    incli) measure incli wine "$work/program/korvane-window-bench.exe" cli-install "$host" "$out" "$timing" ;;
    cli) measure cli wine "$work/program/korvane-cli.exe" install --server "$host" --folder "$out" ;;
    esac
}
# Each round starts with the next contender, so none always follows the same one.
for round in $(seq 0 $((runs - 1))); do
    for k in $(seq 0 $((${#contenders[@]} - 1))); do
        contender "${contenders[$(((round + k) % ${#contenders[@]}))]}"
    done
done

python3 - "$results" "$archive_mb" "$runs" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def stats(tool):
    pick = [[int(v) for v in r[1:]] for r in rows if r[0] == tool]
    med = lambda i: statistics.median(p[i] for p in pick) / 1000
    return med(0), med(1), med(2)
w, i, c = stats("window"), stats("incli"), stats("cli")
print(f"one package of {sys.argv[2]} MB from nginx on 127.0.0.1 under wine: catalogue, download, "
      f"unpack; {sys.argv[3]} runs each, rotating; medians")
print(f"{'contender':<30}{'process':>9}{'batch':>8}{'batch CPU':>11}")
print(f"{'':<30}{'(ms)':>9}{'(ms)':>8}{'(ms)':>11}")
for name, s in (("TForm1 shown (Win32, wine)", w), ("cli install, in-process", i),
                ("korvane-cli.exe install", c)):
    wall, batch, cpu = s
    print(f"{name:<30}{wall:>9.0f}{batch:>8.0f}{cpu if cpu else float('nan'):>11.0f}")
print(f"batch ratio window/cli install, both in-process: {w[1] / i[1]:.3f}")
print(f"batch ratio window/korvane-cli.exe's whole run: {w[1] / c[1]:.3f} (at most 1.2)")
PY
