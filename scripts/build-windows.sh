#!/usr/bin/env bash
# Builds Korvane for 64-bit Windows on Debian with mingw-w64, statically linked: the routines,
# korvane.exe and korvane-cli.exe, the tests of both, and the portable folder
# korvane-VERSION-Windows.zip in the build folder. KORVANE_BUILD_DIR picks the build folder
# (default build-windows); arguments go on to CMake's configure step. The last line printed is
# the folder that holds korvane-cli.exe.
# scripts/test-windows.sh runs the tests under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

scripts/install-deps.sh cmake ninja-build g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64 libz-mingw-w64-dev googletest

build=${KORVANE_BUILD_DIR:-build-windows}
case $build in /*) ;; *) build=$top/$build ;; esac

cmake --no-warn-unused-cli -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G ZIP >/dev/null)
echo "$build/$(cd "$build" && ls korvane-*-Windows.zip)"
echo "$build/src/cli"
