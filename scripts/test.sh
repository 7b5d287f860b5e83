#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything for 32-bit Windows and runs the whole test suite under Wine.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cmake --build "$build" -j "$(nproc)"

# Wine starts its desktop process from the first program that creates a window, and that process keeps the
# program's standard error open until it ends, seconds later: CTest would wait for it. So the desktop is
# started here once, with its output sent nowhere, and held open until the run ends.
ready="$build/keepdesktop.ready"
rm -f "$ready"
wine "$build/bin/keepdesktop.exe" "$(winepath -w "$ready")" >/dev/null 2>&1 &
for _ in $(seq 300); do
  [ -e "$ready" ] && break
  sleep 0.1
done
[ -e "$ready" ] || { echo "test.sh: the desktop did not start" >&2; exit 1; }

cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@"
