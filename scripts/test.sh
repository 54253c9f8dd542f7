#!/usr/bin/env bash
# Installs what the build needs, builds everything warning-free and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh $(grep -v '^#' scripts/build-deps.txt)

build=${KORVANE_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
