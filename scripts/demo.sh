#!/usr/bin/env bash
# Builds Korvane and runs its main job on the embedded demo catalogue: a local catalogue server
# on 127.0.0.1 serves demo/checklistupdate.txt and the demo packages, and `korvane-cli install`
# checks for updates and downloads every ticked package into its program folder, unpacking
# each into the extraction folder. With a display and a built window, the window `korvane` is
# then started against the same server.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

scripts/install-deps.sh $(grep -v '^#' scripts/build-deps.txt) python3

build=${KORVANE_BUILD_DIR:-build}
case $build in /*) ;; *) build=$top/$build ;; esac
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target korvane-cli >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-demo-XXXXXX")
server_pid=
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

# The program folder: korvane-cli keeps its archives beside itself, so it runs from a copy here
# and the build folder stays clean.
mkdir -p "$work/site/uploads" "$work/site/packages" "$work/program" "$work/extracted"
cp "$build/src/cli/korvane-cli" "$work/program/"
for pkg in demo/packages/*/; do
    (cd "$pkg" && zip -q -r -X "$work/site/packages/$(basename "$pkg").zip" .)
done
python3 demo/serve.py "$work/site" "$work/port" &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "demo: the catalogue server did not start" >&2; exit 1; }
server=127.0.0.1:$(cat "$work/port")
sed "s/@SERVER@/$server/g" demo/checklistupdate.txt >"$work/site/uploads/checklistupdate.txt"

echo "== korvane-cli install --server $server --folder $work/extracted"
cd "$work"
"$work/program/korvane-cli" install --server "$server" --folder "$work/extracted"

echo
echo "== The archives in the program folder ($work/program)"
(cd "$work/program" && ls -- *.zip)
echo
echo "== What landed in the extraction folder ($work/extracted)"
(cd "$work/extracted" && find . -type f | sort)
echo
echo "The catalogue file: $work/checklistupdate.ini"

# The window takes the demo server from its command line; only where a display can show it.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${KORVANE_DEMO_NO_WINDOW:-}" ]; then
    echo
    if cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-3}" --target korvane >/dev/null; then
        echo "== Starting the window korvane --server $server; close it to end the demo"
        mkdir -p "$work/window"
        cp "$build/src/app/korvane" "$work/window/"
        (cd "$work" && "$work/window/korvane" --server "$server")
    else
        echo "== This build has no window (KORVANE_BUILD_GUI=OFF)"
    fi
fi
