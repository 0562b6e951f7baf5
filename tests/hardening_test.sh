#!/usr/bin/env bash
# The hardening of the built programs, read from the files themselves: on Linux a stack
# protector, the checked forms of the C library's buffer calls (_FORTIFY_SOURCE), full RELRO
# with every symbol bound at start, position-independent executables; on Windows (when the
# cross build is there) ASLR with high entropy, DEP, no symbols left, no winmm.dll imported
# by name, and a manifest that asks for no raised rights.
#   hardening_test.sh BIN_DIR [WINDOWS_BUILD_DIR]
# Exit 0 passed, 1 failed, 77 skipped (no readelf).
set -u

BIN=$(cd "$1" && pwd)
WIN=${2:-}
command -v readelf >/dev/null || { echo "SKIP: readelf is not installed (binutils)"; exit 77; }
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

checked=0
for file in "$BIN/isp" "$BIN/isp-pack" "$BIN/isp-sim" "$BIN/isp-window.so"; do
  [ -f "$file" ] || continue
  checked=$((checked + 1))
  name=$(basename "$file")
  dynamic=$(readelf -d "$file")
  echo "$dynamic" | grep -q 'BIND_NOW\|FLAGS_1.*NOW' || fail "$name: symbols not bound at start (-z now)"
  readelf -l "$file" | grep -q GNU_RELRO || fail "$name: no RELRO segment (-z relro)"
  case $name in
    *.so) ;;
    *) readelf -h "$file" | grep -q 'Type: *DYN' || fail "$name: not position-independent" ;;
  esac
  symbols=$(readelf --dyn-syms -W "$file")
  echo "$symbols" | grep -q '__stack_chk_fail' || fail "$name: no stack protector"
  # _FORTIFY_SOURCE=2 always turns the printf family into its checked form; other calls only
  # where the compiler knows the buffer's size, so a program may well have none of them.
  echo "$symbols" | grep -Eq ' (printf|fprintf|vprintf|vfprintf|sprintf|vsprintf)@' &&
    fail "$name: unchecked printf-family calls (_FORTIFY_SOURCE)"
  case $name in
    isp) echo "$symbols" | grep -q '__[a-z_]*_chk@' || fail "$name: no checked buffer calls (_FORTIFY_SOURCE)" ;;
  esac
done
[ "$checked" -gt 0 ] || { echo "SKIP: no program built in $BIN"; exit 77; }

if [ -n "$WIN" ] && [ -f "$WIN/bin/isp.exe" ]; then
  OBJDUMP=$(command -v x86_64-w64-mingw32-objdump || command -v objdump)
  exe="$WIN/bin/isp.exe"
  headers=$("$OBJDUMP" -p "$exe")
  for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
    echo "$headers" | grep -q "$flag" || fail "isp.exe: DllCharacteristics without $flag"
  done
  echo "$headers" | grep -qi 'DLL Name: winmm.dll' && fail "isp.exe imports winmm.dll by name"
  "$OBJDUMP" -h "$exe" | grep -q '\.debug_' && fail "isp.exe carries debugging sections"
  "$OBJDUMP" -t "$exe" 2>&1 | grep -q '\[ *[0-9]*\](sec' && fail "isp.exe carries a symbol table"
  grep -qa 'requestedExecutionLevel level="asInvoker"' "$exe" ||
    fail "isp.exe: the manifest does not ask for asInvoker"
  echo "isp.exe: $(stat -c %s "$exe") bytes"
else
  echo "no Windows build at ${WIN:-(none given)}: isp.exe not checked"
fi
[ "$failed" = 0 ] && echo "hardening: passed"
exit "$failed"
