#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything for 32-bit Windows and runs the whole test suite under Wine.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@"
