#!/usr/bin/env bash
# kovrahost watch from a Linux shell, as users meet it: Ctrl+C (SIGINT, which reaches a Wine console program as
# CTRL_C_EVENT) at any moment, directly and through scripts/run.sh; a pipe whose reader goes away; several
# scripts/run.sh commands at once, which share one Wine server that the last of them stops; and what the
# reference's section "Under Wine" says of changes made from the Linux side.
#   watch_shell.sh CASE KOVRAHOST_EXE SOURCE_DIR BUILD_DIR
#   CASE: CtrlC | RunShCtrlC | RunShClosedPipe | RunShTogether | UnderWine
# The run.sh cases use Wine prefixes of their own below BUILD_DIR, so that the server they stop at their end
# is never the one the other tests use.
set -u
case=$1 exe=$2 source=$3 build=$4
runsh="$source/scripts/run.sh"
export BUILD_DIR=$build
dir=$(mktemp -d /tmp/kovra-watch-shell.XXXXXX)
tag=$(basename "$dir")  # in the command line of every kovrahost this test starts
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/watched"
winpath="Z:${dir//\//\\}\\watched"
banner="kovrahost: watching 1 directory; Ctrl+C ends"

fail() {
  echo "$case: $*"
  for f in "$dir"/*.out "$dir"/*.err; do [ -e "$f" ] && { echo "--- $(basename "$f")"; cat -A "$f"; }; done
  exit 1
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Waits up to TENTHS tenths of a second (150 when not given) for a file to contain a text.
await() { for _ in $(seq "${3:-150}"); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
# Waits up to 20 s for a process to end and sets $status to its exit code; fails when it does not end.
finish() {
  for _ in $(seq 200); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$1" 2>/dev/null; then kill -KILL -- -"$1" 2>/dev/null || kill -KILL "$1"; fail "$2: still running 20 s on"; fi
  wait "$1"
  status=$?
}
# The processes whose command line holds a text (procps may be missing: a fresh CI machine has only the basics).
processes_with() {
  local p cmd
  for p in /proc/[0-9]*; do
    cmd=$(tr '\0' ' ' 2>/dev/null <"$p/cmdline") || continue
    if [[ $cmd == *"$1"* ]]; then echo "${p#/proc/} $cmd"; fi
  done
  return 0
}
no_kovrahost_left() {
  for _ in $(seq 50); do [ -z "$(processes_with "$tag")" ] && return 0; sleep 0.1; done
  fail "$1: a kovrahost is left: $(processes_with "$tag")"
}
# Standard error holds nothing, or the banner alone: a block or handle the extender left would be named there.
only_banner() {
  local err
  err=$(tr -d '\r' <"$1")
  [ -z "$err" ] || [ "$err" = "$banner" ] || fail "$2: unexpected standard error"
}
# A run.sh that has nothing to do yet: the prefix exists and the build is checked, as for a user's second command.
warm_up() { WINEPREFIX=$1 "$runsh" info >"$dir/warmup.out" 2>&1 || fail "run.sh info failed"; }

# Ctrl+C to kovrahost started by wine directly: 0.3 s after the start, and once a change has been reported.
ctrl_c() {
  wine "$exe" watch "$winpath" --format tsv >"$dir/early.out" 2>"$dir/early.err" &
  local pid=$!
  sleep 0.3
  kill -INT "$pid"
  finish "$pid" "Ctrl+C at 0.3 s"
  [ "$status" = 130 ] || fail "Ctrl+C at 0.3 s: exit code $status, not 130"
  only_banner "$dir/early.err" "Ctrl+C at 0.3 s"

  wine "$exe" watch "$winpath" --format tsv >"$dir/seen.out" 2>"$dir/seen.err" &
  pid=$!
  await "$dir/seen.err" "watching 1 directory" || fail "no banner"
  echo hello >"$dir/watched/seen.txt"
  await "$dir/seen.out" "seen.txt" || fail "the change was not reported"
  local start
  start=$(now_ms)
  kill -INT "$pid"
  finish "$pid" "Ctrl+C after a change"
  [ "$status" = 130 ] || fail "exit code $status, not 130"
  [ "$(tr -d '\r' <"$dir/seen.err")" = "$banner" ] || fail "unexpected standard error"
  [ "$(tr -d '\r' <"$dir/seen.out" | cut -f1,2,5)" = "$(printf 'new\t6\t%s' "$winpath\\seen.txt")" ] || fail "unexpected output"
  echo "$case: exit 130 at 0.3 s, and $(($(now_ms) - start)) ms after Ctrl+C once a change was reported"
}

# Ctrl+C as a terminal sends it, to run.sh's whole process group, at moments that fall into run.sh's set-up,
# into kovrahost's start and into the watch.
run_sh_ctrl_c() {
  local prefix="$build/wine-scripts" delay pid start
  warm_up "$prefix"
  set -m  # each run.sh in a process group of its own, with Ctrl+C not ignored, as from a terminal
  for delay in 0.3 1 2 banner; do
    WINEPREFIX=$prefix "$runsh" watch "$dir/watched" >"$dir/ctrlc.out" 2>"$dir/ctrlc.err" &
    pid=$!
    if [ $delay = banner ]; then
      await "$dir/ctrlc.err" "watching 1 directory" || fail "no banner"
    else
      sleep $delay
    fi
    start=$(now_ms)
    kill -INT -- -"$pid"
    finish "$pid" "Ctrl+C at $delay"
    [ "$status" = 130 ] || fail "Ctrl+C at $delay: exit code $status, not 130"
    only_banner "$dir/ctrlc.err" "Ctrl+C at $delay"
    no_kovrahost_left "Ctrl+C at $delay"
    echo "$case: Ctrl+C at $delay: exit 130 after $(($(now_ms) - start)) ms"
  done
}

# run.sh watch DIR | head -n 1: the pipeline ends once the first line is read, with exit code 0, and the line
# shows the path as given, in UTF-8, ending in LF.
run_sh_closed_pipe() {
  local prefix="$build/wine-scripts" start line
  warm_up "$prefix"
  (WINEPREFIX=$prefix "$runsh" watch "$dir/watched" 2>"$dir/pipe.err" | head -n 1 >"$dir/pipe.out"
   echo "${PIPESTATUS[*]}" >"$dir/pipe.status") &
  await "$dir/pipe.err" "watching 1 directory" 300 || fail "no banner"
  start=$(now_ms)
  echo hello >"$dir/watched/café.txt"
  await "$dir/pipe.status" " " 200 || fail "the pipeline did not end"
  [ "$(cat "$dir/pipe.status")" = "0 0" ] || fail "exit codes $(cat "$dir/pipe.status"), not 0 0"
  line=$(cat "$dir/pipe.out")
  [ "${line##* }" = "$dir/watched/café.txt" ] || fail "unexpected path in: $line"
  grep -q $'\r' "$dir/pipe.out" && fail "the line ends in CR LF"
  only_banner "$dir/pipe.err" "closed pipe"
  no_kovrahost_left "closed pipe"
  echo "$case: ended $(($(now_ms) - start)) ms after the change"
}

# The processes whose environment names the prefix: Wine's server and programs.
prefix_processes() {
  local p
  for p in /proc/[0-9]*; do
    tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qxF "WINEPREFIX=$1" && echo "${p#/proc/} $(tr '\0' ' ' 2>/dev/null <"$p/cmdline")"
  done
  return 0
}

# A watch runs while run.sh info and a second watch come and go; it still reports afterwards, and when it
# ends, the last one, nothing of its Wine is left.
run_sh_together() {
  local prefix="$build/wine-together" first start
  mkdir "$dir/a" "$dir/c"
  set -m
  WINEPREFIX=$prefix "$runsh" watch "$dir/a" >"$dir/a.out" 2>"$dir/a.err" &
  first=$!
  await "$dir/a.err" "watching 1 directory" 600 || fail "the first watch did not start"
  start=$(now_ms)
  WINEPREFIX=$prefix "$runsh" info >"$dir/info.out" 2>&1 || fail "run.sh info failed beside a watch"
  grep -q "version 10100" "$dir/info.out" || fail "run.sh info printed no version"
  echo "$case: run.sh info took $(($(now_ms) - start)) ms beside a running watch"
  WINEPREFIX=$prefix "$runsh" watch "$dir/c" -n 1 >"$dir/c.out" 2>"$dir/c.err" &
  local second=$!
  await "$dir/c.err" "watching 1 directory" || fail "the second watch did not start"
  echo c >"$dir/c/x.txt"
  finish "$second" "the second watch"
  [ "$status" = 0 ] || fail "the second watch: exit code $status, not 0"
  grep -qF "$dir/c/x.txt" "$dir/c.out" || fail "the second watch did not report its change"
  echo a >"$dir/a/after.txt"
  await "$dir/a.out" "$dir/a/after.txt" || fail "the first watch reported nothing after the others ended"
  kill -INT -- -"$first"
  finish "$first" "the first watch"
  [ "$status" = 130 ] || fail "the first watch: exit code $status, not 130"
  for _ in $(seq 100); do [ -z "$(prefix_processes "$prefix")" ] && break; sleep 0.1; done
  [ -z "$(prefix_processes "$prefix")" ] || fail "still running after the last command: $(prefix_processes "$prefix")"
  echo "$case: three commands at once; nothing of their Wine left after the last"
}

# The reference's "Under Wine", change by change: a touch alone is reported only with the next change, a file
# in a folder whose path passes 260 characters never, and a name outside the ANSI code page with '?'.
under_wine() {
  local long short
  long=$(printf 'd%.0s' $(seq 120))
  mkdir "$dir/staging"
  wine "$exe" watch "$winpath" -r --format tsv >"$dir/wine.out" 2>"$dir/wine.err" &
  local pid=$!
  await "$dir/wine.err" "watching 1 directory" || fail "no banner"
  echo a >"$dir/watched/a.txt"
  await "$dir/wine.out" "a.txt" || fail "a.txt was not reported"
  echo n >"$dir/watched/日本.txt"
  await "$dir/wine.out" "??.txt" || fail "日本.txt was not reported as ??.txt"
  # Made in the staging folder and moved in: one folder below 260 characters, and two levels past it.
  short="$dir/staging/$long"
  mkdir -p "$short/$long/$long"
  echo s >"$short/short.txt"
  echo l >"$short/$long/$long/long.txt"
  mv "$short" "$dir/watched/"
  await "$dir/wine.out" "short.txt" || fail "short.txt was not reported"
  echo l >>"$dir/watched/$long/$long/$long/long.txt"
  touch -d '2020-01-02 03:04:05' "$dir/watched/a.txt"
  sleep 2
  [ "$(wc -l <"$dir/wine.out")" = 3 ] || fail "more than three reports before c.txt"
  echo c >"$dir/watched/c.txt"
  await "$dir/wine.out" "c.txt" || fail "c.txt was not reported"
  sleep 2
  kill -INT "$pid"
  finish "$pid" "the watch"
  [ "$status" = 130 ] || fail "exit code $status, not 130"
  local w="$winpath\\"
  # The touch shows with c.txt, in the same look, which reports in descending order of the names.
  printf -v expected '%s\n' "new	${w}a.txt" "new	${w}??.txt" "new	${w}$long\\short.txt" "new	${w}c.txt" \
    "modified	${w}a.txt"
  [ "$(tr -d '\r' <"$dir/wine.out" | cut -f1,5)" = "${expected%$'\n'}" ] || fail "unexpected reports"
  grep -q "2020:01:02:03:04:05" "$dir/wine.out" || fail "the touched time was not reported"
  echo "$case: as the reference says"
}

case $case in
  CtrlC) ctrl_c ;;
  RunShCtrlC) run_sh_ctrl_c ;;
  RunShClosedPipe) run_sh_closed_pipe ;;
  RunShTogether) run_sh_together ;;
  UnderWine) under_wine ;;
  *) echo "watch_shell.sh: unknown case $case"; exit 2 ;;
esac
