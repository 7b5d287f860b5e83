#!/usr/bin/env bash
# kovrahost run ended by Ctrl+C (SIGINT reaches a Wine console program as CTRL_C_EVENT): in a TimeDelay,
# and in a KovraWait(-1) with a directory open. Each Ctrl+C comes once the script has printed a line, so
# that it cannot reach Wine before the program has started. Each time it ends with exit
# code 130, names the script's line on standard error and nothing else (a block or handle the extender
# left behind would be named there too), and runs no statement after that line.
#   runner_interrupt.sh KOVRAHOST_EXE
set -u
exe=$1
source "$(dirname "$0")/unblocked.sh"
restart_with_sigint_default "$0" "$@"
dir=$(mktemp -d /tmp/kovra-run-interrupt.XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/watched"
winwatched="Z:${dir//\//\\}\\watched"

fail() { echo "runner_interrupt: $*"; echo "--- stdout"; cat "$dir/out"; echo "--- stderr"; cat "$dir/err"; exit 1; }

# Waits up to 15 s for a file to contain a text.
await() { for _ in $(seq 150); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done; return 1; }

# interrupt NAME SCRIPT_TEXT FIRST_LINE LINE [ARG]: runs the script from its folder, sends Ctrl+C once
# standard output holds FIRST_LINE, and expects the script to stop at LINE with FIRST_LINE its only output.
interrupt() {
  local name=$1 text=$2 first=$3 line=$4 arg=${5:-}
  printf '%s\n' "$text" >"$dir/$name"
  (cd "$dir" && unblocked wine "$exe" run "$name" $arg >"$dir/out" 2>"$dir/err") &
  local pid=$!
  await "$dir/out" "$first" || fail "$name: no line $first"
  sleep 0.3  # inside the wait that follows the line
  kill -INT "$pid"
  for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { kill -KILL "$pid"; fail "$name: still running 15 s after Ctrl+C"; }
  wait "$pid"
  local status=$?
  [ "$status" = 130 ] || fail "$name: exit code $status, not 130"
  [ "$(tr -d '\r' <"$dir/err")" = "$name:$line: stopped by Ctrl+C" ] || fail "$name: unexpected standard error"
  [ "$(tr -d '\r' <"$dir/out")" = "$first" ] || fail "$name: unexpected output"
  echo "runner_interrupt: $name: exit 130 at line $line"
}

interrupt delay.wbt $'Message("Waiting", 30)\nTimeDelay(30)\nMessage("never", 1)' "Waiting: 30" 2
interrupt wait.wbt $'AddExtender("Kovra34i.dll")\nKovraOpen(param1, @FALSE, "", "")\nMessage("Watching", param1)\nx = KovraWait(-1)\nMessage("never", x)' \
  "Watching: $winwatched" 4 "$winwatched"
