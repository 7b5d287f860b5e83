#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds Kovra34i.dll and runs it in kovrahost under Wine.
#   scripts/run.sh                      title, version and extender table
#   scripts/run.sh watch DIR [SUBDIRS [INCLUDE [EXCLUDE [TIMEOUT_MS [COUNT]]]]]
# A Linux path for DIR is turned into its Wine form (Z:\...).
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cmake --build "$build" -j "$(nproc)" --target kovra kovrahost >/dev/null

args=("$@")
if [ "${args[0]:-}" = watch ] && [ -n "${args[1]:-}" ] && [ "${args[1]:0:1}" = / ]; then
  dir=$(realpath -m "${args[1]}")
  args[1]="Z:${dir//\//\\}"
fi
cd "$build/bin"
wine kovrahost.exe "${args[@]}"
