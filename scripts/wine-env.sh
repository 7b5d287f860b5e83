# Wine settings shared by the scripts: a quiet, private prefix and one persistent wineserver per run.
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-kovra}
export WINEARCH=win32

start_wineserver() {
  wineserver -p >/dev/null 2>&1 &
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  # The first run creates the prefix; later runs then start in milliseconds.
  wine cmd /c exit >/dev/null 2>&1 || true
}
