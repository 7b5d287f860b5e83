# Sourced by the shell tests. unblocked COMMAND ...: becomes the command, with SIGINT unblocked. A test's bash
# may leave SIGINT blocked for a job it starts in the background, and a Ctrl+C sent to a program that has it
# blocked never arrives. It replaces the shell it runs in: use it in a background job or a subshell.
unblocked() { exec perl -MPOSIX -e 'sigprocmask(SIG_UNBLOCK, POSIX::SigSet->new(SIGINT)); exec @ARGV or die "$ARGV[0]: $!\n"' -- "$@"; }
