#!/usr/bin/env bash
# kovrahost watch from a Linux shell, as users meet it: Ctrl+C (SIGINT, which reaches a Wine console program as
# CTRL_C_EVENT) at any moment, directly and through scripts/run.sh; a pipe whose reader goes away; several
# scripts/run.sh commands at once, each with a Wine prefix and server of its own that it removes at its end;
# two watches of one tree in a row; and what the reference's section "Under Wine" says of changes made from
# the Linux side.
#   watch_shell.sh CASE KOVRAHOST_EXE SOURCE_DIR BUILD_DIR [ARGUMENT ...]
#   CASE: CtrlC | CtrlCDuringOpen | RunScriptCtrlCDuringOpen | RunShCtrlC cold|warm FIRST LAST |
#         RunShCtrlCDuringOpen | RunShClosedPipe |
#         RunShTogether | RunShTwoWatches | RunShEscapes | RunShNamesOutsideTheCodePage | RunShGoneAndBack |
#         RunShBuildMessages | UnderWine
# The run.sh cases use template prefixes of their own below BUILD_DIR.
set -u
source "$(dirname "$0")/unblocked.sh"
restart_with_sigint_default "$0" "$@"
case=$1 exe=$2 source=$3 build=$4
shift 4
runsh="$source/scripts/run.sh"
export BUILD_DIR=$build
dir=$(mktemp -d /tmp/kovra-watch-shell.XXXXXX)
tag=$(basename "$dir")  # in the command line of every kovrahost this test starts
# The process groups of the run.sh commands started with job control: a failing case ends what it left.
groups=()
end_groups() {
  local g
  for g in "${groups[@]}"; do kill -INT -- -"$g" 2>/dev/null; done
  for g in "${groups[@]}"; do
    for _ in $(seq 30); do kill -0 -- -"$g" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- -"$g" 2>/dev/null
  done
  return 0
}
trap 'end_groups; rm -rf "$dir"' EXIT
mkdir "$dir/watched"
winpath="Z:${dir//\//\\}\\watched"
banner="kovrahost: watching 1 directory; Ctrl+C ends"

fail() {
  echo "$case: $*"
  for f in "$dir"/*.out "$dir"/*.err; do [ -e "$f" ] && { echo "--- $(basename "$f")"; cat -A "$f"; }; done
  exit 1
}
# A path as text and tsv show it: tab, newline, carriage return and backslash written as C writes them.
c_escaped() {
  local s=${1//\\/\\\\}
  s=${s//$'\t'/\\t}
  s=${s//$'\n'/\\n}
  printf '%s' "${s//$'\r'/\\r}"
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Waits up to TENTHS tenths of a second (150 when not given) for a file to contain a text.
await() { for _ in $(seq "${3:-150}"); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
# The processes of the process group $group, each with its state, what it waits in, its parent, the
# processor time it has used (user and system, in clock ticks), its children and its signal masks (pending,
# blocked, ignored, caught: SIGINT is 2, bit 1), and its command: what a failure shows.
group_processes() {
  local p stat masks
  for p in /proc/[0-9]*; do
    stat=$(cat "$p/stat" 2>/dev/null) || continue
    stat=${stat##*) }
    set -- $stat
    [ "$3" = "$group" ] || continue
    masks=$(grep -E '^(SigPnd|ShdPnd|SigBlk|SigIgn|SigCgt):' "$p/status" 2>/dev/null | tr -s '\t\n' '  ')
    echo "${p#/proc/} $1 $(cat "$p/wchan" 2>/dev/null) parent $2 ticks ${12}+${13}" \
      "children [$(cat "$p"/task/*/children 2>/dev/null | tr -s ' \n' ' ')] $masks$(tr '\0' ' ' 2>/dev/null <"$p/cmdline")"
  done
}
# Waits up to 20 s for a process to end and sets $status to its exit code; fails when it does not end.
finish() {
  for _ in $(seq 200); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$1" 2>/dev/null; then
    local left
    left=$(group="$1" group_processes)
    kill -KILL -- -"$1" 2>/dev/null || kill -KILL "$1"
    fail "$2: still running 20 s on; its processes (pid, state, wait, parent, processor time, command):"$'\n'"$left"
  fi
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
# Waits until a process started in the background runs the program named (its command line holds the text):
# a signal sent between the fork and the exec would reach this script's copy of itself, not the program.
started() {
  for _ in $(seq 500); do
    [[ "$(tr '\0' ' ' 2>/dev/null </proc/"$1"/cmdline)" == *"$2"* ]] && return 0
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.01
  done
  fail "$2 did not start"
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
  unblocked wine "$exe" watch "$winpath" --format tsv >"$dir/early.out" 2>"$dir/early.err" &
  local pid=$!
  started "$pid" "kovrahost.exe watch"
  sleep 0.3
  kill -INT "$pid"
  finish "$pid" "Ctrl+C at 0.3 s"
  # On a loaded machine the Ctrl+C may come before kovrahost's console handler is there: Wine's own default
  # then ends the program with exit code 0, before it has written anything.
  local early=$status
  if [ "$status" = 0 ]; then
    [ ! -s "$dir/early.out" ] && [ ! -s "$dir/early.err" ] || fail "Ctrl+C at 0.3 s: exit code 0 after output"
  else
    [ "$status" = 130 ] || fail "Ctrl+C at 0.3 s: exit code $status, not 130"
    only_banner "$dir/early.err" "Ctrl+C at 0.3 s"
  fi

  unblocked wine "$exe" watch "$winpath" --format tsv >"$dir/seen.out" 2>"$dir/seen.err" &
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
  [ "$(tr -d '\r' <"$dir/seen.out" | cut -f1,2,5)" = "$(printf 'new\t6\t%s' "$(c_escaped "$winpath\\seen.txt")")" ] || fail "unexpected output"
  echo "$case: exit $early at 0.3 s, and 130 $(($(now_ms) - start)) ms after Ctrl+C once a change was reported"
}

# Where run.sh makes the Wine prefix of a command (see scripts/setup.sh), and what is left of a command that
# ended: its prefix, and the Wine processes (the server included) whose environment names that prefix. The
# prefix is compared as text: as a pattern its dots would match any character, and the command of process 142
# would own the prefix of process 1425.
own_prefixes() { echo "${TMPDIR:-/tmp}/kovra-wine.$(id -u)/prefix.$1."; }
names_prefix() {
  local entry
  while IFS= read -r -d '' entry; do [[ $entry == "WINEPREFIX=$2"* ]] && return 0; done 2>/dev/null <"$1/environ"
  return 1
}
wine_left_by() {
  local p prefix
  prefix=$(own_prefixes "$1")
  for p in "$prefix"*; do [ -e "$p" ] && echo "prefix $p"; done
  for p in /proc/[0-9]*; do
    names_prefix "$p" "$prefix" && echo "${p#/proc/} $(tr '\0' ' ' 2>/dev/null <"$p/cmdline")"
  done
  return 0
}
nothing_left_by() {
  for _ in $(seq 50); do [ -z "$(wine_left_by "$1")" ] && return 0; sleep 0.1; done
  fail "$2: left behind: $(wine_left_by "$1")"
}

# Standard error of a run.sh ended by Ctrl+C: nothing, the banner, or the line of an interrupted build.
only_banner_or_build() {
  local err
  err=$(tr -d '\r' <"$1")
  [ -z "$err" ] || [ "$err" = "$banner" ] || [ "$err" = "run.sh: the build was interrupted" ] ||
    fail "$2: unexpected standard error"
}

# Ctrl+C as a terminal sends it, to run.sh's whole process group, every tenth of a second from FIRST to LAST
# tenths after the start: into run.sh's set-up (the build's check, a cold prefix's creation), Wine's start
# before kovrahost's console handler is there, kovrahost's start and the watch; and once the banner is out.
# Cold: the template prefix is removed before each start, so that run.sh creates it. Each time run.sh ends
# with exit code 130, and nothing of its Wine is left; the time from the Ctrl+C to its end is printed.
run_sh_ctrl_c() {
  local mode=$1 first=$2 last=$3 prefix="$build/wine-ctrlc-$1-$2" tenths pid start took slowest=0
  [ "$mode" = warm ] && warm_up "$prefix"
  set -m  # each run.sh in a process group of its own, with Ctrl+C not ignored, as from a terminal
  for tenths in $(seq "$first" "$last") banner; do
    [ "$mode" = cold ] && rm -rf "$prefix"
    WINEPREFIX=$prefix "$runsh" watch "$dir/watched" >"$dir/ctrlc.out" 2>"$dir/ctrlc.err" &
    pid=$!
    started "$pid" "run.sh watch"
    if [ "$tenths" = banner ]; then
      await "$dir/ctrlc.err" "watching 1 directory" 600 || fail "no banner"
    else
      sleep "$((tenths / 10)).$((tenths % 10))"
    fi
    start=$(now_ms)
    kill -INT -- -"$pid"
    finish "$pid" "Ctrl+C at $tenths"
    took=$(($(now_ms) - start))
    [ "$status" = 130 ] || fail "Ctrl+C at $tenths tenths: exit code $status, not 130"
    only_banner_or_build "$dir/ctrlc.err" "Ctrl+C at $tenths tenths"
    nothing_left_by "$pid" "Ctrl+C at $tenths tenths"
    ls -d "$prefix".making.* >/dev/null 2>&1 && fail "Ctrl+C at $tenths tenths: a half-made prefix is left"
    [ ! -e "$prefix" ] || [ -f "$prefix/system.reg" ] || fail "Ctrl+C at $tenths tenths: the prefix has no registry"
    [ $took -gt $slowest ] && slowest=$took
    if [ "$tenths" = banner ]; then echo "$case $mode: Ctrl+C after the banner: exit 130 after $took ms"
    else echo "$case $mode: Ctrl+C at $((tenths / 10)).$((tenths % 10)) s: exit 130 after $took ms"; fi
    # run.sh ends a kovrahost that missed the Ctrl+C a second after it; three seconds allow for a loaded machine.
    [ $took -le 3000 ] || fail "Ctrl+C at $tenths tenths: run.sh ended $took ms after it"
  done
  echo "$case $mode: slowest end $slowest ms after Ctrl+C"
}

# A tree of 300,000 files in 300 folders, made once per build folder from the Linux side (fast there; Perl
# is part of every Debian system).
large_tree() {
  local tree="$build/tree-300k"
  {
    flock 7
    if [ ! -e "$tree/.complete" ]; then
      rm -rf "$tree"
      perl -e 'my $root = shift; mkdir $root or die;
        for my $d (0 .. 299) {
          my $folder = sprintf("%s/d%03d", $root, $d);
          mkdir $folder or die;
          for my $f (0 .. 999) { open(my $h, ">", sprintf("%s/f%04d.txt", $folder, $f)) or die; close $h }
        }' "$tree"
      touch "$tree/.complete"
    fi
  } 7>"$build/tree-300k.lock"
  printf '%s' "$tree"
}

# The kovrahost process that a command started (the command itself when it is one, or one of its children),
# or nothing. It reads only the command's own entries of /proc, so that it is quick on a loaded machine.
kovrahost_of() {
  local p
  for p in "$1" $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    [[ "$(tr '\0' ' ' 2>/dev/null </proc/"$p"/cmdline)" == *kovrahost.exe* ]] && { echo "$p"; return 0; }
  done
  return 0
}
# The processor time a process has used, in clock ticks (utime and stime of its stat line).
cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return 0; }
  stat=${stat##*) }
  set -- $stat
  echo $((${12} + ${13}))
}

# Starts a watch of the large tree with CMD..., waits until its kovrahost has spent well more processor
# time than Wine's start takes (so that it is inside KovraOpen, which takes more than a second for this
# tree), sends Ctrl+C and expects exit code 130 within LIMIT ms, and no banner; prints the time.
ctrl_c_during_open() {
  local limit=$1 tree pid kovrahost="" start took ticks=0 busy=$(( $(getconf CLK_TCK) * 6 / 10 ))
  shift
  tree=$(large_tree)
  local target=$tree
  [ "$1" = wine ] && target="Z:${tree//\//\\}"
  set -m
  unblocked "$@" watch -r "$target" >"$dir/open.out" 2>"$dir/open.err" &
  pid=$!
  groups+=("$pid")
  for _ in $(seq 1200); do
    grep -qF "watching" "$dir/open.err" && fail "the open ended before kovrahost had used $busy ticks ($ticks)"
    [ -n "$kovrahost" ] || kovrahost=$(kovrahost_of "$pid")
    if [ -n "$kovrahost" ]; then
      ticks=$(cpu_ticks "$kovrahost")
      [ "$ticks" -ge "$busy" ] && break
    fi
    sleep 0.05
  done
  [ "$ticks" -ge "$busy" ] || fail "kovrahost did not get busy with its open"
  start=$(now_ms)
  kill -INT -- -"$pid"
  finish "$pid" "Ctrl+C during KovraOpen"
  took=$(($(now_ms) - start))
  [ "$status" = 130 ] || fail "Ctrl+C during KovraOpen: exit code $status, not 130"
  grep -qF "watching" "$dir/open.err" && fail "the watch started after the Ctrl+C"
  echo "$case: Ctrl+C during KovraOpen of 300,000 files ($ticks ticks into it) ended the watch in $took ms"
  [ $took -le "$limit" ] || fail "Ctrl+C during KovraOpen: ended $took ms after it"
}

# kovrahost run, Ctrl+C during the script's KovraOpen of the large tree: it ends at once (the open is not
# waited for) with exit code 130, the script's line named on standard error, and no statement after it.
run_script_ctrl_c_during_open() {
  local tree pid kovrahost="" ticks=0 busy=$(( $(getconf CLK_TCK) * 6 / 10 )) start took
  tree=$(large_tree)
  printf '%s\n' 'AddExtender("Kovra34i.dll")' 'Message("Opening", param1)' 'KovraOpen(param1, @TRUE, "", "")' \
    'Message("never", 1)' >"$dir/open.wbt"
  set -m
  (cd "$dir" && unblocked wine "$exe" run open.wbt "Z:${tree//\//\\}") >"$dir/run.out" 2>"$dir/run.err" &
  pid=$!
  groups+=("$pid")
  for _ in $(seq 1200); do
    grep -q "never" "$dir/run.out" && fail "the open ended before kovrahost had used $busy ticks ($ticks)"
    [ -n "$kovrahost" ] || kovrahost=$(kovrahost_of "$pid")
    if [ -n "$kovrahost" ] && grep -q "Opening" "$dir/run.out"; then
      ticks=$(cpu_ticks "$kovrahost")
      [ "$ticks" -ge "$busy" ] && break
    fi
    sleep 0.05
  done
  [ "$ticks" -ge "$busy" ] || fail "kovrahost did not get busy with its open"
  start=$(now_ms)
  kill -INT -- -"$pid"
  finish "$pid" "Ctrl+C during the script's KovraOpen"
  took=$(($(now_ms) - start))
  [ "$status" = 130 ] || fail "exit code $status, not 130"
  [ "$(tr -d '\r' <"$dir/run.err")" = "open.wbt:3: stopped by Ctrl+C" ] || fail "unexpected standard error"
  [ "$(tr -d '\r' <"$dir/run.out")" = "Opening: Z:${tree//\//\\}" ] || fail "unexpected output"
  echo "$case: Ctrl+C during the script's KovraOpen of 300,000 files ended it in $took ms"
  [ $took -le 800 ] || fail "Ctrl+C during the script's KovraOpen: ended $took ms after it"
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

# A watch runs while run.sh info and a second watch come and go; it still reports afterwards, and when each
# ends, nothing of its Wine is left.
run_sh_together() {
  local prefix="$build/wine-together" first second info start
  mkdir "$dir/a" "$dir/c"
  set -m
  WINEPREFIX=$prefix "$runsh" watch "$dir/a" >"$dir/a.out" 2>"$dir/a.err" &
  first=$!
  groups+=("$first")
  await "$dir/a.err" "watching 1 directory" 600 || fail "the first watch did not start"
  start=$(now_ms)
  WINEPREFIX=$prefix "$runsh" info >"$dir/info.out" 2>&1 &
  info=$!
  finish "$info" "run.sh info"
  [ "$status" = 0 ] || fail "run.sh info failed beside a watch"
  grep -q "version 10100" "$dir/info.out" || fail "run.sh info printed no version"
  echo "$case: run.sh info took $(($(now_ms) - start)) ms beside a running watch"
  nothing_left_by "$info" "run.sh info"
  WINEPREFIX=$prefix "$runsh" watch "$dir/c" -n 1 >"$dir/c.out" 2>"$dir/c.err" &
  second=$!
  await "$dir/c.err" "watching 1 directory" || fail "the second watch did not start"
  echo c >"$dir/c/x.txt"
  finish "$second" "the second watch"
  [ "$status" = 0 ] || fail "the second watch: exit code $status, not 0"
  grep -qF "$dir/c/x.txt" "$dir/c.out" || fail "the second watch did not report its change"
  nothing_left_by "$second" "the second watch"
  echo a >"$dir/a/after.txt"
  await "$dir/a.out" "$dir/a/after.txt" || fail "the first watch reported nothing after the others ended"
  kill -INT -- -"$first"
  finish "$first" "the first watch"
  [ "$status" = 130 ] || fail "the first watch: exit code $status, not 130"
  nothing_left_by "$first" "the first watch"
  echo "$case: three commands at once; nothing of their Wine left after each"
}

# With a third command running, two watches of one tree in a row each report a change three levels down: the
# second does not inherit what the first left in a Wine server (watches of the subfolders that no longer
# report anything).
run_sh_two_watches() {
  local prefix="$build/wine-twice" third round pid
  mkdir -p "$dir/tree/a/b/c" "$dir/tree/x/y/z" "$dir/other"
  set -m
  WINEPREFIX=$prefix "$runsh" watch "$dir/other" >"$dir/other.out" 2>"$dir/other.err" &
  third=$!
  groups+=("$third")
  await "$dir/other.err" "watching 1 directory" 600 || fail "the third command did not start"
  for round in first second; do
    WINEPREFIX=$prefix "$runsh" watch -r "$dir/tree" -n 2 -t 20000 >"$dir/$round.out" 2>"$dir/$round.err" &
    pid=$!
    await "$dir/$round.err" "watching 1 directory" 600 || fail "the $round watch did not start"
    echo "$round" >"$dir/tree/a/b/c/$round.txt"
    echo "$round" >"$dir/tree/x/y/z/$round.txt"
    finish "$pid" "the $round watch"
    [ "$status" = 0 ] || fail "the $round watch: exit code $status, not 0 (3: a change was not reported)"
    grep -qF "$dir/tree/a/b/c/$round.txt" "$dir/$round.out" || fail "the $round watch did not report a/b/c/$round.txt"
    grep -qF "$dir/tree/x/y/z/$round.txt" "$dir/$round.out" || fail "the $round watch did not report x/y/z/$round.txt"
    nothing_left_by "$pid" "the $round watch"
    echo "$case: the $round watch of the tree reported both changes three levels down"
  done
  kill -INT -- -"$third"
  finish "$third" "the third command"
  [ "$status" = 130 ] || fail "the third command: exit code $status, not 130"
  nothing_left_by "$third" "the third command"
}

# Names that Windows cannot hold, made from the Linux side: in text and tsv their tab, newline and carriage
# return come escaped, one record a line; a name with a backslash comes by its 8.3 alias, as one name.
run_sh_escapes() {
  local prefix="$build/wine-scripts" format
  warm_up "$prefix"
  mkdir "$dir/esc"
  for format in tsv text; do
    rm -f "$dir/esc"/*
    WINEPREFIX=$prefix "$runsh" watch "$dir/esc" -n 4 -t 20000 --format "$format" >"$dir/$format.out" 2>"$dir/$format.err" &
    local pid=$!
    await "$dir/$format.err" "watching 1 directory" 300 || fail "$format: no banner"
    printf 1 >"$dir/esc/tab"$'\t'"name.txt"
    printf 2 >"$dir/esc/line"$'\n'"name.txt"
    printf 3 >"$dir/esc/cr"$'\r'".txt"
    printf 4 >"$dir/esc/back\\slash.txt"
    finish "$pid" "$format watch"
    [ "$status" = 0 ] || fail "$format: exit code $status, not 0"
    [ "$(wc -l <"$dir/$format.out")" = 4 ] || fail "$format: not four lines"
    local name paths
    paths=$(sed 's/.* //; s/.*\t//' "$dir/$format.out")
    for name in 'tab\tname.txt' 'line\nname.txt' 'cr\r.txt'; do
      grep -qxF -- "$(c_escaped "$dir")/esc/$name" <<<"$paths" || fail "$format: $name is not a path of its own"
    done
    grep -qx -- "$(c_escaped "$dir")/esc/BACK~[^/]*\.TXT" <<<"$paths" || fail "$format: back\\slash.txt not by its alias"
  done
  echo "$case: names with a tab, a newline and a carriage return are one escaped record each, in tsv and text"
}

# A folder whose name the ANSI code page cannot hold is opened by its short alias and shown as given; it is
# never taken for its best-fit look-alike, which exists beside it and gets a change first. A name that has
# neither form is refused, named as given. Under code page 1252 (the usual locale) Ωdir and its look-alike
# Odir; under 932 (ja_JP) édir and edir; under 65001 (hi_IN) every name has an exact form, and --paths windows
# shows that Ωdir was opened by its own name. The locales are those the code page tests make.
run_sh_names_outside_the_code_page() {
  local prefix="$build/wine-scripts" locales="$build/fixtures/locales"
  warm_up "$prefix"
  names_in_locale "" Ωdir Odir
  names_in_locale ja_JP.UTF-8 édir edir
  # Under UTF-8 the name converts exactly: KovraOpen gets it, and reports its files below it.
  mkdir "$dir/utf8" "$dir/utf8/Ωdir"
  (cd "$dir/utf8" && LOCPATH=$locales LANG=hi_IN.UTF-8 LC_ALL=hi_IN.UTF-8 WINEPREFIX=$prefix \
    exec "$runsh" watch Ωdir -n 1 -t 20000 --format tsv --paths windows) >"$dir/utf8.out" 2>"$dir/utf8.err" &
  local pid=$!
  await "$dir/utf8.err" "watching 1 directory" 300 || fail "65001: no banner"
  echo real >"$dir/utf8/Ωdir/real.txt"
  finish "$pid" "the watch under 65001"
  [ "$status" = 0 ] || fail "65001: exit code $status, not 0"
  [ "$(tr -d '\r' <"$dir/utf8.out" | cut -f5)" = "$(c_escaped "Z:${dir//\//\\}\\utf8\\Ωdir\\real.txt")" ] ||
    fail "65001: Ωdir was not opened by its own name"
  echo "$case: under 65001 Ωdir is opened by its own name"
}

# names_in_locale LOCALE NAME LOOK-ALIKE: in a folder of its own, a watch of NAME reports only NAME's change,
# shown as given, and a watch of NAME plus "none" is refused naming it as given.
names_in_locale() {
  local locale=$1 name=$2 alike=$3 prefix="$build/wine-scripts" locales="$build/fixtures/locales"
  local where="$dir/in-${locale:-default}" environment=()
  [ -n "$locale" ] && environment=(LOCPATH="$locales" LANG="$locale" LC_ALL="$locale")
  mkdir -p "$where/$name" "$where/$alike"
  (cd "$where" && exec env "${environment[@]}" WINEPREFIX="$prefix" "$runsh" watch "$name" -n 1 -t 20000 --format tsv) \
    >"$dir/name.out" 2>"$dir/name.err" &
  local pid=$!
  await "$dir/name.err" "watching 1 directory" 300 || fail "$name: no banner"
  echo decoy >"$where/$alike/decoy.txt"
  sleep 1
  echo real >"$where/$name/real.txt"
  finish "$pid" "the watch of $name"
  [ "$status" = 0 ] || fail "$name: exit code $status, not 0"
  [ "$(tr -d '\r' <"$dir/name.out" | cut -f1,5)" = "new	$name/real.txt" ] || fail "$name: unexpected reports"
  (cd "$where" && exec env "${environment[@]}" WINEPREFIX="$prefix" "$runsh" watch "${name}none") >"$dir/none.out" 2>"$dir/none.err"
  status=$?
  [ "$status" = 1 ] || fail "${name}none: exit code $status, not 1"
  grep -q "^watch: ${name}none: " "$dir/none.err" || fail "${name}none: the message does not name it as given"
  echo "$case: ${locale:-the usual locale}: $name watched through its short name, $alike left alone, ${name}none refused by its name"
}

# A watched folder removed says so once on standard error, and again when it is made again.
run_sh_gone_and_back() {
  local prefix="$build/wine-scripts"
  warm_up "$prefix"
  mkdir "$dir/come-and-go"
  set -m
  WINEPREFIX=$prefix "$runsh" watch "$dir/come-and-go" >"$dir/cg.out" 2>"$dir/cg.err" &
  local pid=$!
  groups+=("$pid")
  await "$dir/cg.err" "watching 1 directory" 300 || fail "no banner"
  rmdir "$dir/come-and-go"
  await "$dir/cg.err" "the folder is gone" || fail "nothing said of the folder that is gone"
  sleep 2.5
  mkdir "$dir/come-and-go"
  await "$dir/cg.err" "the folder is back" || fail "nothing said of the folder that is back"
  sleep 2.5
  kill -INT -- -"$pid"
  finish "$pid" "the watch"
  printf -v expected '%s\n' "$banner" "watch: $dir/come-and-go: the folder is gone" "watch: $dir/come-and-go: the folder is back"
  [ "$(tr -d '\r' <"$dir/cg.err")" = "${expected%$'\n'}" ] || fail "not once each"
  echo "$case: gone and back, said once each"
}

# What run.sh says of its build, with a stand-in for cmake first in PATH: a failed build shows its own output
# and not that of the builds before it; a build ended by Ctrl+C says so in one line, with exit code 130, also
# when only cmake's exit code tells.
run_sh_build_messages() {
  local fake="$dir/fake-cmake" builds="$dir/fake-build" pid start
  mkdir -p "$fake" "$builds"
  touch "$builds/CMakeCache.txt"
  cat >"$fake/cmake" <<'SH'
#!/usr/bin/env bash
case "$FAKE_BUILD" in
  fails) echo "the output of this build"; echo "error: this build failed"; exit 2 ;;
  slow) echo "building slowly"; exec sleep 30 ;;
  interrupted) echo "gmake: *** [Makefile:816: kovrahost] Interrupt"; exit 130 ;;
esac
SH
  chmod +x "$fake/cmake"
  echo "the output of an earlier build" >"$builds/build.log"
  FAKE_BUILD=fails PATH="$fake:$PATH" BUILD_DIR=$builds "$runsh" info >"$dir/fails.out" 2>"$dir/fails.err"
  status=$?
  [ "$status" = 2 ] || fail "a failed build: exit code $status, not 2"
  printf -v expected '%s\n' "the output of this build" "error: this build failed" \
    "run.sh: the build failed (its output above is in $builds/build.log)"
  [ "$(cat "$dir/fails.err")" = "${expected%$'\n'}" ] || fail "a failed build: unexpected standard error"
  # A Ctrl+C that stopped the build tool and not run.sh (which ignores SIGINT when a script started it in the
  # background): only cmake's exit code, 130, tells.
  FAKE_BUILD=interrupted PATH="$fake:$PATH" BUILD_DIR=$builds "$runsh" info >"$dir/cut.out" 2>"$dir/cut.err"
  status=$?
  [ "$status" = 130 ] || fail "a build that cmake calls interrupted: exit code $status, not 130"
  [ "$(cat "$dir/cut.err")" = "run.sh: the build was interrupted" ] ||
    fail "a build that cmake calls interrupted: unexpected standard error"
  set -m
  FAKE_BUILD=slow PATH="$fake:$PATH" BUILD_DIR=$builds "$runsh" info >"$dir/slow.out" 2>"$dir/slow.err" &
  pid=$!
  groups+=("$pid")
  await "$builds/build.log" "building slowly" || fail "the slow build did not start"
  start=$(now_ms)
  kill -INT -- -"$pid"
  finish "$pid" "an interrupted build"
  [ "$status" = 130 ] || fail "an interrupted build: exit code $status, not 130"
  [ "$(cat "$dir/slow.err")" = "run.sh: the build was interrupted" ] || fail "an interrupted build: unexpected standard error"
  echo "$case: a failed build shows its own output; an interrupted one ended in $(($(now_ms) - start)) ms with one line"
}

# The reference's "Under Wine", change by change: a touch alone is reported at once, as written, with its
# time; files in a folder whose path passes 260 characters are reported; a name outside the ANSI code page
# comes by its 8.3 alias. Each change is awaited before the next, so the records come in this order.
under_wine() {
  local long short
  long=$(printf 'd%.0s' $(seq 120))
  mkdir "$dir/staging"
  unblocked wine "$exe" watch "$winpath" -r --format tsv >"$dir/wine.out" 2>"$dir/wine.err" &
  local pid=$!
  local w
  w=$(c_escaped "$winpath\\")
  await "$dir/wine.err" "watching 1 directory" || fail "no banner"
  echo a >"$dir/watched/a.txt"
  await "$dir/wine.out" "${w}a.txt" || fail "a.txt was not reported"
  echo n >"$dir/watched/日本.txt"
  for _ in $(seq 150); do [ "$(wc -l <"$dir/wine.out")" -ge 2 ] && break; sleep 0.1; done
  local alias
  alias=$(sed -n 2p "$dir/wine.out" | tr -d '\r' | cut -f5)
  alias=${alias#"$w"}
  [[ $alias == *~*.TXT ]] || fail "日本.txt was not reported by an 8.3 alias: $alias"
  # Made in the staging folder and moved in: one folder below 260 characters, and two levels past it.
  short="$dir/staging/$long"
  mkdir -p "$short/$long/$long"
  echo s >"$short/short.txt"
  echo l >"$short/$long/$long/long.txt"
  mv "$short" "$dir/watched/"
  await "$dir/wine.out" "short.txt" || fail "short.txt was not reported"
  await "$dir/wine.out" "long.txt" || fail "long.txt, in a folder past 260 characters, was not reported"
  echo l >>"$dir/watched/$long/$long/$long/long.txt"
  for _ in $(seq 150); do [ "$(grep -c "^modified" "$dir/wine.out")" -ge 1 ] && break; sleep 0.1; done
  touch -d '2020-01-02 03:04:05' "$dir/watched/a.txt"
  await "$dir/wine.out" "2020:01:02:03:04:05" || fail "the touch was not reported at once"
  echo c >"$dir/watched/c.txt"
  await "$dir/wine.out" "${w}c.txt" || fail "c.txt was not reported"
  sleep 2
  kill -INT "$pid"
  finish "$pid" "the watch"
  [ "$status" = 130 ] || fail "exit code $status, not 130"
  local deep="${w}$long\\\\$long\\\\$long\\\\long.txt" moved
  moved=$(printf '%s\n' "new	${w}$long\\\\short.txt" "new	$deep" | sort)
  printf -v expected '%s\n' "new	${w}a.txt" "new	${w}$alias" "$moved" "modified	$deep" "modified	${w}a.txt" "new	${w}c.txt"
  # The two files moved in come in one look, in either order.
  local records seen
  records=$(tr -d '\r' <"$dir/wine.out" | cut -f1,5)
  seen=$(sed -n 1,2p <<<"$records"; sed -n 3,4p <<<"$records" | sort; sed -n '5,$p' <<<"$records")
  [ "$seen" = "${expected%$'\n'}" ] || fail "unexpected reports"
  echo "$case: as the reference says"
}

case $case in
  CtrlC) ctrl_c ;;
  CtrlCDuringOpen) ctrl_c_during_open 800 wine "$exe" ;;
  RunShCtrlC) run_sh_ctrl_c "$@" ;;
  RunShCtrlCDuringOpen) ctrl_c_during_open 3000 env WINEPREFIX="$build/wine-open" "$runsh" ;;
  RunScriptCtrlCDuringOpen) run_script_ctrl_c_during_open ;;
  RunShClosedPipe) run_sh_closed_pipe ;;
  RunShTogether) run_sh_together ;;
  RunShTwoWatches) run_sh_two_watches ;;
  RunShEscapes) run_sh_escapes ;;
  RunShNamesOutsideTheCodePage) run_sh_names_outside_the_code_page ;;
  RunShGoneAndBack) run_sh_gone_and_back ;;
  RunShBuildMessages) run_sh_build_messages ;;
  UnderWine) under_wine ;;
  *) echo "watch_shell.sh: unknown case $case"; exit 2 ;;
esac
