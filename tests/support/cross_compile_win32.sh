#!/bin/sh
# Compiles sources with the MinGW cross compiler, so that Windows-only code cannot rot on Linux
# builds. Exit 77 (skipped) without the compiler.
# usage: cross_compile_win32.sh SRC OUT ARG...
#   FILE.cpp (relative to SRC)  compiled to OUT/FILE.o
#   -DNAME=VALUE                defined for every file
#   --link MAIN.cpp OBJECT...   last: MAIN.cpp (relative to SRC) linked with OUT/OBJECT.o
src=$1; out=$2; shift 2
cxx=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++)
if [ -z "$cxx" ]; then
  echo "SKIPPED: no x86_64-w64-mingw32 C++ compiler found"
  exit 77
fi
mkdir -p "$out" || exit 1
# The warnings of the project's own build (CMakeLists.txt), as errors.
flags="-std=c++20 -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers -Werror -I$src"

# The defines may hold blanks, so they stay in "$@"; the other arguments are plain words.
words=""
n=$#
while [ "$n" -gt 0 ]; do
  a=$1; shift; n=$((n - 1))
  case $a in
    -D*) set -- "$@" "$a" ;;
    *) words="$words $a" ;;
  esac
done

mode=compile; main=""; objects=""
for w in $words; do
  case $mode:$w in
    compile:--link) mode=main ;;
    compile:*) "$cxx" $flags "$@" -c "$src/$w" -o "$out/$(basename "$w" .cpp).o" || exit 1 ;;
    main:*) main=$w; mode=objects ;;
    objects:*) objects="$objects $out/$w.o" ;;
  esac
done
if [ -n "$main" ]; then
  "$cxx" $flags "$@" "$src/$main" $objects -o "$out/$(basename "$main" .cpp).exe" || exit 1
fi
echo "compiled with $cxx"
