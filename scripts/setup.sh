# Sourced by the scripts: installs what is missing, starts one wineserver for the run and configures the build.
# After it, $top is the checkout and $build the build folder.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$top/build}

export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-kovra}
export WINEARCH=win32

"$top/scripts/bootstrap.sh"

# One persistent server for every Wine process of the run, stopped when the run ends.
wineserver -p >/dev/null 2>&1 &
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# The first run creates the prefix; later runs then start in milliseconds.
wine cmd /c exit >/dev/null 2>&1 || true

cmake -S "$top" -B "$build" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" >/dev/null
