#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ make python3 libgtest-dev libgmock-dev libbenchmark-dev g++-mingw-w64-x86-64-posix
      qt6-base-dev fonts-liberation xvfb xauth xdotool imagemagick wine wine64 clang libclang-rt-14-dev strace
      libsqlite3-dev libpq-dev postgresql pkg-config libsodium-dev osslsigncode openssl ccache
      curl xz-utils patch autoconf automake libtool)
# npm fetches SQLite for isp.exe; a Node.js that brings its own npm conflicts with Debian's.
command -v npm >/dev/null || pkgs+=(npm)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
# libsodium built for the Windows programs, which carry it inside them (a git-ignored folder).
"$(dirname "$0")/fetch-libsodium.sh" || echo "install-deps: libsodium for the Windows programs not built; make windows cannot link them" >&2
# SQLite's amalgamation for the record inside the Windows isp.exe (a git-ignored folder).
# Without it (no registry reachable) isp.exe is built without its record, and says so.
"$(dirname "$0")/fetch-sqlite.sh" || echo "install-deps: SQLite for isp.exe not fetched; isp.exe keeps no record" >&2
