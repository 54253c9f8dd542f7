#!/usr/bin/env bash
# Installs what the build needs, builds everything warning-free, runs every test, and then runs
# the demo as a smoke test of the main job, so a broken install cannot land; then the same suite
# built with ASan and UBSan, then the Windows build's suite under wine, then each fuzz target
# for about a minute. Any failing test, sanitizer report, crash, leak or hang fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

scripts/install-deps.sh $(grep -v '^#' scripts/build-deps.txt)

build=${KORVANE_BUILD_DIR:-build}
case $build in /*) ;; *) build=$top/$build ;; esac
echo "== Build and tests"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
corpus=$(sed -n 's/^KORVANE_ZIP_CORPUS:PATH=//p' "$build/CMakeCache.txt")
[ -d "$corpus" ] || echo "note: no ZIP corpus at $corpus, so the corpus tests are skipped" \
    "(-DKORVANE_ZIP_CORPUS=FOLDER names another)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

# The demo must end with the three packages it ticks downloaded and unpacked, and print exactly
# their log lines. It runs without a window, in a temporary folder removed afterwards.
echo "== Smoke test: scripts/demo.sh"
smoke=$(mktemp -d "${TMPDIR:-/tmp}/korvane-smoke-XXXXXX")
trap 'rm -rf "$smoke"' EXIT
TMPDIR=$smoke KORVANE_BUILD_DIR=$build KORVANE_DEMO_NO_WINDOW=1 scripts/demo.sh >"$smoke/demo.out" 2>&1 || {
    cat "$smoke/demo.out"
    echo "smoke test: scripts/demo.sh failed" >&2
    exit 1
}
expected='[+] GPFCE 0.3 (NES) Downloaded
[+] PicoDrive 1.35 (Mega Drive) Downloaded
[+] GnGeo 0.7 (Neo Geo) Downloaded'
if [ "$(grep '^\[+\] ' "$smoke/demo.out")" != "$expected" ]; then
    cat "$smoke/demo.out"
    echo "smoke test: the demo's log lines are not the three expected" >&2
    exit 1
fi
for file in gpfce/gpfce.gpe picodrive/PicoDrive.gpe picodrive/skins/default.txt gngeo/gngeo.gpe; do
    if ! cmp -s "$(echo "$smoke"/korvane-demo-*/extracted)/$file" "demo/packages/${file%%/*}/$file"; then
        cat "$smoke/demo.out"
        echo "smoke test: $file was not unpacked as packaged" >&2
        exit 1
    fi
done
if [ -e "$(echo "$smoke"/korvane-demo-*/extracted)/fmsx" ]; then
    echo "smoke test: the unticked fMSX package was unpacked" >&2
    exit 1
fi
echo "smoke test passed: three packages downloaded and unpacked"

echo "== Sanitizer build (ASan + UBSan) and tests"
sanitize=$build-sanitize
# Warnings are the first build's business; this one looks for reports at run time.
cmake -S . -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=ON \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF >/dev/null
cmake --build "$sanitize" -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$sanitize" --output-on-failure -j"$(nproc)"

echo "== Windows build (mingw-w64) and its tests under wine"
windows=$build-windows
start=$(date +%s)
# Without debug information: it is most of the compile and link time of a static mingw build.
KORVANE_BUILD_DIR=$windows scripts/build-windows.sh -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
KORVANE_BUILD_DIR=$windows scripts/test-windows.sh -j"$(nproc)"
echo "Windows step: $(($(date +%s) - start)) s"

echo "== Fuzz targets, ${KORVANE_FUZZ_SECONDS:-60} s each"
KORVANE_FUZZ_BUILD_DIR=$build-fuzz scripts/fuzz.sh "${KORVANE_FUZZ_SECONDS:-60}"
