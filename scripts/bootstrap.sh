#!/usr/bin/env bash
# Installs the cross toolchain, 32-bit Wine, CMake and the GoogleTest sources on Debian; quick when all is present.
# apt's output goes to a log that is shown only when the installation fails.
set -euo pipefail

packages=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386 cmake googletest locales)

missing=()
find_missing() {
  missing=()
  for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
}
find_missing
[ ${#missing[@]} -eq 0 ] && exit 0

# Scripts started together install once: the second waits for the first, then finds nothing missing.
exec 7>"${TMPDIR:-/tmp}/kovra-bootstrap.lock"
flock 7
find_missing
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
log=${TMPDIR:-/tmp}/kovra-bootstrap.log
echo "bootstrap.sh: installing ${missing[*]} (about a minute; apt's output goes to $log)"
install_packages() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${packages[@]}"
}
if ! install_packages >"$log" 2>&1 7>&-; then
  cat "$log" >&2
  echo "bootstrap.sh: the installation failed (its output above is in $log)" >&2
  exit 1
fi
