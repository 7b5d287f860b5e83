#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything for 32-bit Windows and runs the whole test suite under Wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}

"$top/scripts/bootstrap.sh"
source "$top/scripts/wine-env.sh"
start_wineserver

cmake -S "$top" -B "$build" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@"
