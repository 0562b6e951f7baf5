#!/bin/sh
# Compiles the firmware library's sources with the MinGW cross compiler and links the one
# Windows-only path (the module file name without <windows.h>), so they cannot rot on Linux
# builds. Exit 77 (skipped) without the compiler.
src="$1"; out="$2"
cxx=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++)
if [ -z "$cxx" ]; then
  echo "SKIPPED: no x86_64-w64-mingw32 C++ compiler found"
  exit 77
fi
mkdir -p "$out" || exit 1
flags="-std=c++20 -Wall -Wextra -Wno-unused-parameter -Werror -I$src"
for f in block chain identity kinds own_path program sample_image; do
  "$cxx" $flags -c "$src/firmware/$f.cpp" -o "$out/$f.o" || exit 1
done
"$cxx" $flags -DISP_MARKER_PATH='"c:\\windows\\test.cfg"' -DISP_MARKER_TEXT='"Tech 42"' \
  -c "$src/firmware/service_marker.cpp" -o "$out/service_marker.o" || exit 1
printf '#include "firmware/container.h"\nint main() { return isp::firmware::OwnExecutablePath().empty(); }\n' \
  > "$out/own_path_main.cpp"
"$cxx" $flags "$out/own_path_main.cpp" "$out/own_path.o" -o "$out/own_path.exe" || exit 1
echo "compiled with $cxx"
