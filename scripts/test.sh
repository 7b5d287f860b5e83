#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything for 32-bit Windows and runs the whole test suite under Wine:
# one line per test, and the whole output of each test that fails. The build's output goes to build/build.log
# and is shown only when the build fails. Arguments go to CTest (scripts/test.sh -R watch).
set -euo pipefail
desktop_pid=""
trap '[ -z "$desktop_pid" ] || kill "$desktop_pid" 2>/dev/null || true; ! declare -F leave_wine >/dev/null || leave_wine' EXIT
source "$(dirname "$0")/setup.sh"
echo "test.sh: building in $build"
build_targets
join_wine

# Wine starts its desktop process from the first program that creates a window, and that process keeps the
# program's standard error open until it ends, seconds later: CTest would wait for it. So the desktop is
# started here once, with its output sent nowhere, and held open until the run ends.
ready="$build/keepdesktop.ready"
rm -f "$ready"
wine "$build/bin/keepdesktop.exe" "$(winepath -w "$ready")" >/dev/null 2>&1 &
desktop_pid=$!
for _ in $(seq 300); do
  [ -e "$ready" ] && break
  sleep 0.1
done
[ -e "$ready" ] || { echo "test.sh: the desktop did not start" >&2; exit 1; }

cd "$build"
# One line per test: CTest's "Start" lines, which running tests in parallel adds, are left out.
ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@" | grep --line-buffered -vE '^ +Start +[0-9]+: '
