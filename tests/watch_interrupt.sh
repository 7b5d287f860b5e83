#!/usr/bin/env bash
# kovrahost watch ended by Ctrl+C (SIGINT reaches a Wine console program as CTRL_C_EVENT): it reports the
# change it saw, then ends with exit code 130 after KovraClose and the instance's release, and says nothing
# on standard error but its banner (it would name any block or handle the extender left behind).
#   watch_interrupt.sh KOVRAHOST_EXE
set -u
exe=$1
dir=$(mktemp -d /tmp/kovra-interrupt.XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/watched"
winpath="Z:${dir//\//\\}\\watched"

fail() { echo "watch_interrupt: $*"; echo "--- stdout"; cat "$dir/out"; echo "--- stderr"; cat "$dir/err"; exit 1; }

# Waits up to 15 s for a file to contain a text.
await() { for _ in $(seq 150); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done; return 1; }

wine "$exe" watch "$winpath" --format tsv >"$dir/out" 2>"$dir/err" &
pid=$!
await "$dir/err" "watching 1 directory" || fail "no banner"
echo hello >"$dir/watched/seen.txt"
await "$dir/out" "seen.txt" || fail "the change was not reported"

start=$(date +%s%N)
kill -INT "$pid"
for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && { kill -KILL "$pid"; fail "still running 15 s after Ctrl+C"; }
wait "$pid"
status=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))

[ "$status" = 130 ] || fail "exit code $status, not 130"
[ "$(tr -d '\r' <"$dir/err")" = "kovrahost: watching 1 directory; Ctrl+C ends" ] || fail "unexpected standard error"
[ "$(tr -d '\r' <"$dir/out" | cut -f1,2,5)" = "$(printf 'new\t6\t%s' "$winpath\\seen.txt")" ] || fail "unexpected output"
echo "watch_interrupt: exit 130 ${elapsed_ms} ms after Ctrl+C, nothing left behind"
