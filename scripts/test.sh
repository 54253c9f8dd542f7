#!/usr/bin/env bash
# Installs what the build needs, builds everything warning-free and runs every test; then the
# same suite built with ASan and UBSan, then each fuzz target for about a minute. Any failing
# test, sanitizer report, crash, leak or hang fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh $(grep -v '^#' scripts/build-deps.txt)

build=${KORVANE_BUILD_DIR:-build}
jobs=$(nproc)

step() { printf '\n== %s\n' "$*"; }

step "Build and tests"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"

step "Sanitizer build (ASan + UBSan) and tests"
sanitize="$build-sanitize"
# Warnings are the first build's business; this one looks for reports at run time.
cmake -S . -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=ON \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF >/dev/null
cmake --build "$sanitize" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$sanitize" --output-on-failure -j"$jobs"

step "Fuzz targets, ${KORVANE_FUZZ_SECONDS:-60} s each"
KORVANE_FUZZ_BUILD_DIR="$build-fuzz" scripts/fuzz.sh "${KORVANE_FUZZ_SECONDS:-60}"
