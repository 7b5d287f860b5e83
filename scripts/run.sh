#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds Kovra34i.dll and kovrahost, and runs them under Wine.
#   scripts/run.sh                  the demo: a temporary folder watched while a second thread writes into it;
#                                   exits 0 when every report is as expected
#   scripts/run.sh info             title, version and extender table
#   scripts/run.sh watch DIR [DIR ...] [--subdirs] [--include MASKS] [--exclude MASKS] [--timeout MS]
#                        [--count N] [--format text|tsv|json]
#   scripts/run.sh run SCRIPT [ARGUMENT ...]
# Each DIR of watch, the SCRIPT of run and each run ARGUMENT that starts with / is a Linux path and is turned
# into its Wine form (Z:\...); a path already in Windows form (C:\...) is passed as it is.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cmake --build "$build" -j "$(nproc)" --target kovra kovrahost >/dev/null

# A Linux path, relative to where run.sh was started, as Wine names it.
wine_path() {
  if [[ $1 =~ ^[A-Za-z]:  ]]; then printf '%s' "$1"; return; fi
  local full
  full=$(realpath -m -- "$1")
  printf 'Z:%s' "${full//\//\\}"
}

args=("$@")
case "${args[0]:-demo}" in
  watch)
    for ((i = 1; i < ${#args[@]}; i++)); do
      case "${args[i]}" in
        --include|--exclude|--timeout|--count|--format) i=$((i + 1)) ;;  # the option's value stays as it is
        --*) ;;
        *) args[i]=$(wine_path "${args[i]}") ;;
      esac
    done ;;
  run)
    [ ${#args[@]} -gt 1 ] && args[1]=$(wine_path "${args[1]}")
    for ((i = 2; i < ${#args[@]}; i++)); do
      [ "${args[i]:0:1}" = / ] && args[i]=$(wine_path "${args[i]}")
    done ;;
  demo) args=(demo) ;;
esac
cd "$build/bin"
wine kovrahost.exe "${args[@]}"
