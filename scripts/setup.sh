# Sourced by the scripts: installs what is missing and configures the build. After it, $top is the checkout and
# $build the build folder, and two pairs of helpers are there for the scripts:
#   build_targets [TARGET ...]   builds (everything without targets); the output goes to $build/build.log,
#                                which is printed only when the build fails
#   join_wine / leave_wine       take a share of the Wine server of $WINEPREFIX, and give it back (at exit)
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$top/build}

export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-kovra}
export WINEARCH=win32

"$top/scripts/bootstrap.sh"

# Configuring and building are one step at a time per build folder, so that scripts started together do not
# run two builds over the same files.
mkdir -p "$build"
build_targets() {
  local log="$build/build.log" status=0 targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  {
    flock 8
    if [ ! -f "$build/CMakeCache.txt" ]; then
      cmake -S "$top" -B "$build" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" \
        >"$log" 2>&1 8>&- || status=$?
    fi
    [ $status -eq 0 ] && { cmake --build "$build" -j "$(nproc)" "${targets[@]}" >>"$log" 2>&1 8>&- || status=$?; }
  } 8>"$build/.build.lock"
  if [ $status -ne 0 ]; then
    cat "$log" >&2
    echo "$(basename "$0"): the build failed (its output above is in $log)" >&2
    return $status
  fi
}

# One Wine server per prefix, shared by every script that uses the prefix at the same time: each one writes
# its process id (with the process's start time, against reused ids) into the prefix's list of users; the
# first one starts the server and creates the prefix, and the last one to leave stops the server and with it
# every Wine process of the prefix, so nothing is left running. A lock makes each join and leave one step.
wine_users=${TMPDIR:-/tmp}/kovra-wine.$(id -u)/$(printf '%s' "$WINEPREFIX" | cksum | cut -d' ' -f1)

# The start time of a process in clock ticks since boot (field 22 of its stat line), or nothing.
process_start() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  set -- $stat
  printf '%s' "${20}"
}

# Every process started while the lock is held gets 9>&-, so that none of them holds it afterwards.
lock_wine() { mkdir -p "$wine_users"; exec 9>"$wine_users/lock"; flock 9; }
unlock_wine() { flock -u 9; exec 9>&-; }

# Whether a process other than this one is still using the prefix; forgets those that ended.
other_wine_users() {
  local file pid found=1
  for file in "$wine_users"/user.*; do
    [ -e "$file" ] || continue
    pid=${file##*.}
    [ "$pid" = $$ ] && continue
    if [ "$(process_start "$pid")" = "$(cat "$file" 2>/dev/null)" ]; then found=0; else rm -f "$file"; fi
  done
  return $found
}

join_wine() {
  lock_wine
  process_start $$ >"$wine_users/user.$$"
  # The first user starts the server; for a later one this returns at once, the server being there.
  wineserver -p >/dev/null 2>&1 9>&- &
  # The first run creates the prefix (seconds); later ones only wait for the server (milliseconds).
  wine cmd /c exit >/dev/null 2>&1 9>&- || true
  unlock_wine
}

leave_wine() {
  [ -e "$wine_users/user.$$" ] || return 0
  lock_wine
  rm -f "$wine_users/user.$$"
  if ! other_wine_users; then
    wineserver -k >/dev/null 2>&1 9>&- || true
    wineserver -w >/dev/null 2>&1 9>&- || true
  fi
  unlock_wine
}
