#!/usr/bin/env bash
# Builds libsodium for the Windows programs: a static library for x86_64-w64-mingw32 in
# third_party/libsodium-win64/ (include/, lib/libsodium.a), which cmake/sodium.cmake links into
# isp.exe and isp-pack.exe, so each stays one file. The source is Debian's: the upstream archive
# and Debian's security update, whose patches are applied on top; both are pinned by SHA-256,
# so every machine compiles the same libsodium. Debian's archive is the release tag without a
# generated configure script, so autoreconf makes it, as Debian's own build does. Needs curl, xz,
# patch, make, autoconf, automake, libtool and the MinGW-w64 C compiler (scripts/install-deps.sh
# installs them).
set -euo pipefail
mirror=http://deb.debian.org/debian/pool/main/libs/libsodium
security=http://deb.debian.org/debian-security/pool/updates/main/libs/libsodium
orig=libsodium_1.0.18.orig.tar.gz
orig_sha256=d59323c6b712a1519a5daf710b68f5e7fde57040845ffec53850911f10a5d4f4
debian=libsodium_1.0.18-1+deb12u1.debian.tar.xz
debian_sha256=f410474e46346b06b162defa05b1be26906aeed6cf309e3d4ebe30b4d1350733
host=x86_64-w64-mingw32
root=$(cd "$(dirname "$0")/.." && pwd)
dest=$root/third_party/libsodium-win64
stamp=$dest/.source
# How it is built: a change here builds it again.
configure_options="--disable-shared --enable-static --disable-ssp --with-pic=no CFLAGS=-O2"
want="$orig $orig_sha256 $debian $debian_sha256 $host $configure_options"

if [ -f "$dest/lib/libsodium.a" ] && [ -f "$dest/include/sodium.h" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$want" ]; then
  exit 0
fi
cc=$(command -v "$host-gcc-posix" || command -v "$host-gcc" || true)
if [ -z "$cc" ]; then
  echo "fetch-libsodium: no MinGW-w64 C compiler ($host-gcc); run scripts/install-deps.sh, then this again" >&2
  exit 1
fi
for tool in curl xz patch make autoreconf libtoolize; do
  if ! command -v "$tool" >/dev/null; then
    echo "fetch-libsodium: $tool is not installed; run scripts/install-deps.sh, then this again" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fetch() {  # URL FILE SHA256
  if ! curl -sSfL --retry 3 -o "$work/$2" "$1/$2"; then
    echo "fetch-libsodium: cannot download $1/$2; check the network (Debian's mirror) and run this again" >&2
    exit 1
  fi
  local got
  got=$(sha256sum "$work/$2" | cut -d' ' -f1)
  if [ "$got" != "$3" ]; then
    echo "fetch-libsodium: $2 has SHA-256 $got, not the pinned $3; nothing was changed; check the pin in $0" >&2
    exit 1
  fi
}
fetch "$mirror" "$orig" "$orig_sha256"
fetch "$security" "$debian" "$debian_sha256"

tar -xzf "$work/$orig" -C "$work"
src=$work/libsodium-1.0.18
tar -xJf "$work/$debian" -C "$src"
# Debian's patches, in the order of its series file (blank lines and comments skipped).
while read -r p _; do
  case "$p" in "" | "#"*) continue ;; esac
  patch -d "$src" -p1 --quiet --forward <"$src/debian/patches/$p" || {
    echo "fetch-libsodium: Debian's patch $p does not apply to $orig; nothing was changed" >&2
    exit 1
  }
done <"$src/debian/patches/series"

# Static only; no stack protector, which would tie the library to MinGW's libssp DLL; no
# debugging information (autoconf's default -g), which the Release programs do not carry either.
log=$work/build.log
# shellcheck disable=SC2086
if ! (cd "$src" && autoreconf -fi &&
      ./configure --host="$host" CC="$cc" $configure_options --prefix="$work/out" &&
      make -j"$(nproc)" && make install) >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "fetch-libsodium: building libsodium for $host failed (above); nothing was changed" >&2
  exit 1
fi
rm -rf "$dest"
mkdir -p "$dest"
cp -r "$work/out/include" "$work/out/lib" "$dest/"
rm -rf "$dest/lib/pkgconfig" "$dest/lib"/*.la
cp "$src/LICENSE" "$dest/LICENSE"
echo "$want" >"$stamp"
echo "fetch-libsodium: libsodium 1.0.18 (Debian 1.0.18-1+deb12u1) for $host in $dest"
