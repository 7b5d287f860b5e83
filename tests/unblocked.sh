# Sourced by the shell tests. unblocked COMMAND ...: becomes the command, with SIGINT unblocked. A test's bash
# may leave SIGINT blocked for a job it starts in the background, and a Ctrl+C sent to a program that has it
# blocked never arrives. It replaces the shell it runs in: use it in a background job or a subshell.
unblocked() { exec perl -MPOSIX -e 'sigprocmask(SIG_UNBLOCK, POSIX::SigSet->new(SIGINT)); exec @ARGV or die "$ARGV[0]: $!\n"' -- "$@"; }

# restart_with_sigint_default SCRIPT ARGUMENT ...: a shell that started this test in the background without job
# control left SIGINT ignored, and an ignored signal passes on to every command, which then never sees a
# Ctrl+C. The test starts again with SIGINT at its default, as a terminal's foreground job has it.
restart_with_sigint_default() {
  local ignored
  ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)
  [ $((0x$ignored & 2)) = 0 ] && return 0
  exec perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die "$ARGV[0]: $!\n"' -- bash "$@"
}
