#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds Kovra34i.dll and kovrahost, and runs them under Wine.
#   scripts/run.sh                  the demo: a temporary folder watched while a second thread writes into it;
#                                   exits 0 when every report is as expected
#   scripts/run.sh info             title, version and extender table
#   scripts/run.sh watch [OPTION ...] DIR [DIR ...]    (scripts/run.sh watch --help lists the options)
#   scripts/run.sh run SCRIPT [ARGUMENT ...]
# kovrahost runs in the directory this script was started in, so relative paths mean what they mean here.
# watch takes Linux paths and prints them as they were given. The SCRIPT of run and each run ARGUMENT that
# starts with / are turned into their Wine form (Z:\...); the SCRIPT's name as typed is passed in
# KOVRA_SCRIPT_NAME for the script's messages. Any number of these (and scripts/test.sh) can run at once:
# each has a Wine prefix and server of its own (see setup.sh), removed when it ends.
# Ctrl+C at any moment ends it within about a second with exit code 130, and nothing of it is left running.
set -euo pipefail
# A Ctrl+C has to reach this script and kovrahost: one started with SIGINT blocked (a parent may leave it so
# for its background jobs) starts again at once with it unblocked, which Perl can do (part of every Debian).
# Whether SIGINT is in this script's mask of that name (SigBlk: blocked, SigIgn: ignored).
sigint_in() {
  local key value
  while read -r key value; do
    [ "$key" = "$1:" ] && return $(((0x$value & 2) == 0))
  done </proc/$$/status
  return 1
}
if [ -z "${KOVRA_SIGINT_UNBLOCKED:-}" ] && sigint_in SigBlk 2>/dev/null && command -v perl >/dev/null; then
  export KOVRA_SIGINT_UNBLOCKED=1
  exec perl -MPOSIX -e 'sigprocmask(SIG_UNBLOCK, POSIX::SigSet->new(SIGINT)); exec @ARGV or die "$ARGV[0]: $!\n"' \
    -- "$BASH" "${BASH_SOURCE[0]}" "$@"
fi
kovrahost_pid=""
reader_watch_pid=""
relay_pid=""
end_helpers() {
  [ -z "$relay_pid" ] || kill "$relay_pid" 2>/dev/null || true
  [ -z "$reader_watch_pid" ] || kill "$reader_watch_pid" 2>/dev/null || true
  # Only when this script itself is ended early (SIGTERM, SIGHUP): kovrahost gets the Ctrl+C and a second.
  if [ -n "$kovrahost_pid" ] && kill -0 "$kovrahost_pid" 2>/dev/null; then
    kill -INT "$kovrahost_pid" 2>/dev/null || true
    for _ in $(seq 10); do kill -0 "$kovrahost_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  return 0
}
# A Ctrl+C during the set-up ends the script at once; the Wine prefix is removed on every way out, and a second
# Ctrl+C does not cut that short. (The traps come after what they call: a Ctrl+C may come at the first line.)
trap 'exit 130' INT USR2
trap 'trap "" INT USR2; end_helpers; ! declare -F leave_wine >/dev/null || leave_wine' EXIT
trap 'exit 143' TERM
trap 'exit 129' HUP
# Bash loses a Ctrl+C now and then: one that comes while it waits for a command substitution, or as a command
# it waits for ends, may run no trap (bash 5.2 on a loaded machine, about once in 500). A small Perl process
# (Perl is part of every Debian system) notes each Ctrl+C, and when this script still runs a second later, it
# sends SIGUSR2, which this script takes for a Ctrl+C; it ends within a second of this script. It waits that
# second because a second trap run at the moment of the first can make bash fail too. A script started with
# SIGINT ignored (a background job of another script) gets no such process, as before.
start_interrupt_relay() {
  command -v perl >/dev/null || return 0
  ! sigint_in SigIgn 2>/dev/null || return 0
  WINEPREFIX="" perl -e 'use Time::HiRes qw(time sleep);
    my $script = shift;
    my $since = 0;
    $SIG{INT} = sub { $since ||= time };
    while (getppid() == $script) {
      sleep 0.1;
      if ($since && time - $since >= 1) { kill "USR2", $script; $since = time }
    }' "$$" </dev/null >/dev/null 2>&1 &
  relay_pid=$!
}
start_interrupt_relay
# (No command substitution here: a Ctrl+C that ended it would leave a wrong path and a message.)
scripts_dir=${BASH_SOURCE[0]%/*}
[ "$scripts_dir" != "${BASH_SOURCE[0]}" ] || scripts_dir=.
source "$scripts_dir/setup.sh"
build_targets kovra kovrahost
join_wine

# A Linux path, relative to where run.sh was started, as Wine names it.
wine_path() {
  if [[ $1 =~ ^[A-Za-z]: ]]; then printf '%s' "$1"; return; fi
  local full
  full=$(realpath -m -- "$1")
  printf 'Z:%s' "${full//\//\\}"
}

args=("$@")
case "${args[0]:-demo}" in
  run)
    if [ ${#args[@]} -gt 1 ]; then
      export KOVRA_SCRIPT_NAME=${args[1]}
      args[1]=$(wine_path "${args[1]}")
    fi
    for ((i = 2; i < ${#args[@]}; i++)); do
      [ "${args[i]:0:1}" = / ] && args[i]=$(wine_path "${args[i]}")
    done ;;
  demo) args=(demo) ;;
esac
# kovrahost writes LF line ends and takes Linux paths in this form.
export KOVRA_LINUX_SHELL=1

# A watch whose standard output is a pipe ends when the pipe's reader goes away (`run.sh watch DIR | head -n 1`),
# also while nothing is written. Wine cannot see that on a Linux pipe, so a small Perl loop (Perl is part of
# every Debian system) waits for it here and signals this script, which ends the watch as for Ctrl+C and
# exits 0. The loop also ends within a second of this script's end.
output_closed=0
watch_output_reader() {
  command -v perl >/dev/null || return 0
  WINEPREFIX="" perl -e 'use IO ();
    $SIG{INT} = "IGNORE";
    my $script = shift;
    while (getppid() == $script) {
      my @out = (1, 0);
      if (IO::Poll::_poll(1000, @out) > 0) { kill "USR1", $script; last }
    }' "$$" </dev/null 2>/dev/null &
  reader_watch_pid=$!
}

# A Ctrl+C from the terminal reaches kovrahost directly; one that reached only this script is passed on. Wine
# may miss it (in a program's first second, before its console handler is there, it neither ends the program
# nor runs the handler), and kovrahost holds nothing that could be lost: when it has not ended a second after
# the Ctrl+C, every Wine process of this script's prefix is ended at once.
interrupted=0
interrupt_kovrahost() {
  [ $interrupted = 0 ] || return 0
  interrupted=1
  [ -z "$relay_pid" ] || kill "$relay_pid" 2>/dev/null || true  # this Ctrl+C came
  kill -INT "$kovrahost_pid" 2>/dev/null || true
}
trap 'interrupt_kovrahost' INT USR2
trap 'output_closed=1; interrupt_kovrahost' USR1
# Started in the background so that this script stays in charge of its end; standard input stays its own.
wine "$build/bin/kovrahost.exe" "${args[@]}" <&0 &
kovrahost_pid=$!
[ "${args[0]:-}" = watch ] && watch_output_reader
tenths_since_interrupt=0
while kill -0 "$kovrahost_pid" 2>/dev/null; do
  sleep 0.1 || true
  if [ $interrupted = 1 ]; then
    tenths_since_interrupt=$((tenths_since_interrupt + 1))
    if [ $tenths_since_interrupt -ge 10 ]; then
      exec 2>/dev/null  # bash would report each job that the next lines kill
      end_wine_now
      kill -KILL "$kovrahost_pid" 2>/dev/null || true
      break
    fi
  fi
done
status=0
wait "$kovrahost_pid" || status=$?
kovrahost_pid=""
# A watch ended for its closed output has done what it should. A Ctrl+C that came while Wine was still starting
# kovrahost may have ended it before its own handler was there, with another exit code: it was still a Ctrl+C.
if [ $output_closed = 1 ]; then
  if [ $status = 130 ] || [ $interrupted = 1 ]; then status=0; fi
elif [ $interrupted = 1 ]; then
  status=130
fi
exit $status
