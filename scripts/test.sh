#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything for 32-bit Windows and runs the whole test suite under Wine.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cmake --build "$build" -j "$(nproc)"
cd "$build"
# Under parallel load a Wine process now and then dies of SIGSEGV after its test has passed and printed its
# result; one rerun tells that apart from a failing test, which fails again.
ctest --output-on-failure -j "$(nproc)" --timeout 300 --repeat until-pass:2 "$@"
