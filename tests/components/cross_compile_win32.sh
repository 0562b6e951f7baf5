#!/bin/sh
# Compiles the Windows port backend and the portable port code with the MinGW cross compiler,
# so the Windows-only source cannot rot on Linux builds. Exit 77 (skipped) without the compiler.
src="$1"; out="$2"
cxx=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++)
if [ -z "$cxx" ]; then
  echo "SKIPPED: no x86_64-w64-mingw32 C++ compiler found"
  exit 77
fi
mkdir -p "$out" || exit 1
for f in components/win32_port.cpp components/serial_port.cpp components/clock.cpp; do
  "$cxx" -std=c++20 -Wall -Wextra -Wno-unused-parameter -Werror -I"$src" -c "$src/$f" \
    -o "$out/$(basename "$f" .cpp).o" || exit 1
done
echo "compiled with $cxx"
