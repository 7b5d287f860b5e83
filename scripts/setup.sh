# Sourced by the scripts: installs what is missing and configures the build. After it, $top is the checkout and
# $build the build folder, and two pairs of helpers are there for the scripts:
#   build_targets [TARGET ...]   builds (everything without targets); the output of this build alone goes to
#                                $build/build.log, which is printed only when the build fails
#   join_wine / leave_wine       give this script a Wine prefix and server of its own, and remove both (at exit)
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$top/build}
script_name=${0##*/}

export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-kovra}
export WINEARCH=win32

# Configuring and building are one step at a time per build folder, so that scripts started together do not
# run two builds over the same files. A Ctrl+C during the build ends the script with exit code 130 and one
# line that says so, not with the build's output; from then on a Ctrl+C ends the script with exit code 130.
mkdir -p "$build"
build_targets() {
  local log="$build/build.log" status=0 targets=() interrupted=0
  [ $# -gt 0 ] && targets=(--target "$@")
  trap 'interrupted=1' INT USR2
  {
    flock 8
    : >"$log"
    if [ ! -f "$build/CMakeCache.txt" ]; then
      cmake -S "$top" -B "$build" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" \
        >>"$log" 2>&1 8>&- || status=$?
    fi
    [ $status -eq 0 ] && [ $interrupted = 0 ] &&
      { cmake --build "$build" -j "$(nproc)" "${targets[@]}" >>"$log" 2>&1 8>&- || status=$?; }
    # cmake ends with 130 when a Ctrl+C stopped the build tool. That also happens when this script ignores SIGINT
    # (a script started it in the background) and its trap never runs: cmake starts the tool with SIGINT at default.
    [ $status -ne 130 ] || interrupted=1
    if [ $interrupted = 1 ]; then
      echo "$script_name: the build was interrupted" >&2
    elif [ $status -ne 0 ]; then
      cat "$log" >&2
      echo "$script_name: the build failed (its output above is in $log)" >&2
    fi
  } 8>"$build/.build.lock"
  trap 'exit 130' INT USR2
  [ $interrupted = 0 ] || exit 130
  return $status
}

# Each script that runs Wine programs gets a prefix and a Wine server of its own, so that no script inherits
# what another left in a shared server (Wine keeps a process's inotify watches of subfolders after it ends, and
# the next watch of the same tree would get no changes below its first level). The prefix is made in
# milliseconds from a template, $WINEPREFIX, which the first script creates once (some seconds): the
# registry is copied, drive C: is the template's own. At the end the server and every Wine process of the
# prefix are ended and the prefix removed, so nothing is left running.
wine_home=${TMPDIR:-/tmp}/kovra-wine.$(id -u)
wine_template=$WINEPREFIX
own_prefix=""      # the prefix of this script, once join_wine made it
making_prefix=""   # a template being created by this script

# The start time of a process in clock ticks since boot (field 22 of its stat line), or nothing.
process_start() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  set -- $stat
  printf '%s' "${20}"
}

# The Wine processes of a prefix, its server included: those whose environment names it (Wine passes
# WINEPREFIX on to every program it starts). The look's own programs are started without it.
prefix_processes() {
  { WINEPREFIX="" grep -lzxF "WINEPREFIX=$1" /proc/[0-9]*/environ 2>/dev/null || true; } | WINEPREFIX="" cut -d/ -f3
}

# Whether a process has ended: it is gone, or a zombie that its parent has not yet waited for.
process_ended() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}

# Ends every Wine process of a prefix at once (SIGKILL: they hold nothing that could be lost). It looks
# again until two looks in a row find no process it has not yet killed, since a program that was starting
# may start a server of its own. Then it waits (a few seconds at most) until the killed processes have
# ended: one in the middle of a system call finishes it first, and could write into a prefix being removed.
kill_prefix_processes() {
  local pids pid killed=" " quiet=0
  for _ in $(seq 40); do
    pids=$(prefix_processes "$1")
    local fresh=""
    for pid in $pids; do [[ $killed == *" $pid "* ]] || fresh+="$pid "; done
    if [ -z "$fresh" ]; then
      quiet=$((quiet + 1))
      [ $quiet -ge 2 ] && break
    else
      quiet=0
      kill -KILL $fresh 2>/dev/null || true
      killed+="$fresh"
    fi
    sleep 0.05
  done
  for pid in $killed; do
    for _ in $(seq 60); do process_ended "$pid" && break; sleep 0.05; done
  done
  return 0
}

# Ends the server of a prefix and every Wine process of it, then removes the prefix and the server's folder.
remove_prefix() {
  local prefix=$1 socket_dir=""
  [ -f "$prefix/wineserver" ] && socket_dir=$(cat "$prefix/wineserver" 2>/dev/null)
  kill_prefix_processes "$prefix"
  [[ $socket_dir =~ ^wine-[A-Za-z0-9]+$ ]] && rm -rf "/tmp/$socket_dir"
  rm -rf "$prefix"
}

# The prefixes of scripts that were ended before they could remove theirs (SIGKILL, a machine's crash).
remove_abandoned_prefixes() {
  local prefix owner
  for prefix in "$wine_home"/prefix.*; do
    [ -d "$prefix" ] || continue
    owner=${prefix##*/prefix.}
    [ "$(process_start "${owner%%.*}")" = "${owner#*.}" ] || remove_prefix "$prefix"
  done
}

template_ready() { [ -f "$wine_template/system.reg" ] && [ -f "$wine_template/.update-timestamp" ]; }

# Runs a command in the background and waits for it, so that a Ctrl+C reaches this script's trap at once
# (a command in the foreground is waited for first, and Wine may take seconds to end); its status is lost.
in_background() {
  env "$@" &
  wine_children+=("$!")
  wait $! || true
}

# The processes this script started for Wine. One that was interrupted between its fork and its exec does
# not yet name its prefix in its environment, so the look by prefix would miss it: each is ended by its
# process ID while it is still this script's child.
wine_children=()
end_wine_children() {
  local pid stat
  for pid in "${wine_children[@]}"; do
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    stat=${stat##*) }
    set -- $stat
    [ "$2" = $$ ] || continue
    kill -KILL "$pid" 2>/dev/null || true
    for _ in $(seq 60); do process_ended "$pid" && break; sleep 0.05; done
  done
  wine_children=()
  return 0
}

# Creates the template once: in a folder of its own, renamed into place when Wine has written its registry
# (which its server does when it ends), so that an interrupted creation leaves no half prefix behind. Wine
# marks a prefix set up with .update-timestamp; on a loaded machine its setup can end before that, with a
# registry that is all but empty, and the next program of the prefix then sets it up again: the first
# program is started again (three times at most) until the prefix is set up.
create_template() {
  making_prefix=$wine_template.making.$$
  rm -rf "$making_prefix"
  WINEPREFIX=$making_prefix setsid wineserver -p >/dev/null 2>&1 </dev/null 9>&- &
  wine_children+=("$!")
  for _ in 1 2 3; do
    in_background WINEPREFIX=$making_prefix wine cmd /c exit >/dev/null 2>&1 9>&-
    [ -f "$making_prefix/.update-timestamp" ] && break
  done
  WINEPREFIX=$making_prefix wineserver -k >/dev/null 2>&1 9>&- || true
  WINEPREFIX=$making_prefix wineserver -w >/dev/null 2>&1 9>&- || true
  if [ ! -f "$making_prefix/system.reg" ] || [ ! -f "$making_prefix/.update-timestamp" ]; then
    echo "$script_name: Wine could not create the prefix $wine_template" >&2
    remove_prefix "$making_prefix"
    making_prefix=""
    return 1
  fi
  local socket_dir
  socket_dir=$(cat "$making_prefix/wineserver" 2>/dev/null) || true
  [[ $socket_dir =~ ^wine-[A-Za-z0-9]+$ ]] && rm -rf "/tmp/$socket_dir"
  rm -f "$making_prefix/wineserver"
  # A folder without a registry is no prefix yet: a creation that an older script began.
  [ -e "$wine_template" ] && rm -rf "$wine_template"
  mv "$making_prefix" "$wine_template"
  making_prefix=""
}

# Every process started while the lock is held gets 9>&-, so that none of them holds it afterwards.
join_wine() {
  mkdir -p "$wine_home"
  exec 9>"$wine_home/template.$(printf '%s' "$wine_template" | cksum | cut -d' ' -f1).lock"
  # The lock belongs to the open file, so a helper in the background can take it for this script.
  in_background flock 9
  template_ready || create_template || { flock -u 9; exec 9>&-; return 1; }
  flock -u 9
  exec 9>&-
  remove_abandoned_prefixes
  own_prefix=$wine_home/prefix.$$.$(process_start $$)
  rm -rf "$own_prefix"
  mkdir "$own_prefix"
  ln -s "$wine_template/drive_c" "$own_prefix/drive_c"
  cp -a "$wine_template/dosdevices" "$own_prefix/"
  cp -p "$wine_template"/*.reg "$wine_template/.update-timestamp" "$own_prefix/"
  export WINEPREFIX=$own_prefix
  # In a session of its own, so that a Ctrl+C from the terminal reaches the programs and not their server.
  setsid wineserver -p >/dev/null 2>&1 </dev/null &
  wine_children+=("$!")
  # Wine's first program waits for the server's socket: one that came too early would start a second server.
  local socket_dir
  for _ in $(seq 250); do
    socket_dir=$(cat "$own_prefix/wineserver" 2>/dev/null) || true
    [ -n "$socket_dir" ] && ls "/tmp/$socket_dir"/server-*/socket >/dev/null 2>&1 && return 0
    sleep 0.02
  done
  echo "$script_name: the Wine server of $own_prefix did not start" >&2
  return 1
}

# Ends every Wine process of this script's prefix at once.
end_wine_now() {
  [ -z "$own_prefix" ] || kill_prefix_processes "$own_prefix"
}

leave_wine() {
  # SIGTERM, which bash does not report on standard error as it reports a job it killed.
  [ -z "${bootstrap_pid:-}" ] || kill "$bootstrap_pid" 2>/dev/null || true
  end_wine_children
  if [ -n "$making_prefix" ]; then remove_prefix "$making_prefix"; making_prefix=""; fi
  if [ -n "$own_prefix" ]; then remove_prefix "$own_prefix"; own_prefix=""; fi
  return 0
}

# The packages, installed where they are missing. In the background and waited for, so that a Ctrl+C reaches
# the script's trap at once, and the script's end ends it: bash, waiting for a bash script in the foreground
# that a Ctrl+C reached, was seen to wait without end, the other spinning (bash 5.2, a loaded machine).
"$top/scripts/bootstrap.sh" &
bootstrap_pid=$!
wait $bootstrap_pid
bootstrap_pid=""
