#!/usr/bin/env bash
# Builds the soak program and runs it: mixed load on ten watches, live blocks, handles and private bytes printed
# every INTERVAL seconds. Not part of CI. Usage: scripts/soak.sh [SECONDS [INTERVAL [path|array|mixed]]]
# (defaults 3600, 60, path: the host keeps the strings of array reports, which would show as private bytes)
set -euo pipefail
trap '! declare -F leave_wine >/dev/null || leave_wine' EXIT
source "$(dirname "$0")/setup.sh"
build_targets soak
join_wine
cd "$build/bin"
wine soak.exe "${1:-3600}" "${2:-60}" "${3:-path}"
