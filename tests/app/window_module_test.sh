#!/usr/bin/env bash
# Where the window module is loaded from: only beside the program (or the installed library
# folder), and only where no other user can have put it. The program carries no path of the
# build tree; a copy of it with no module beside it does not load the build's module; a
# module planted in a folder others may write is refused and none of its code runs.
#   window_module_test.sh BIN_DIR
# Exit 0 passed, 1 failed, 77 skipped (no window module built, or no C compiler).
set -u

BIN=$(cd "$1" && pwd)
[ -x "$BIN/isp" ] && [ -f "$BIN/isp-window.so" ] || { echo "SKIP: no window module built"; exit 77; }
CC=$(command -v cc || command -v gcc || command -v clang) || { echo "SKIP: no C compiler"; exit 77; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/isp-module.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail() {
  echo "FAIL: $*"
  for f in "$WORK"/*.err; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
  exit 1
}

# The build tree's path of the module is nowhere in the program.
grep -qF "$BIN/isp-window.so" "$BIN/isp" && fail "the program carries the build tree's module path"

# A copy alone: the window cannot open; the console runs instead.
mkdir "$WORK/alone" && cp "$BIN/isp" "$WORK/alone/isp"
QT_QPA_PLATFORM=offscreen timeout 20 "$WORK/alone/isp" </dev/null >/dev/null 2>"$WORK/alone.err"
grep -q "the window cannot be opened (no isp-window.so next to the program)" "$WORK/alone.err" ||
  fail "a copy with no module beside it did not say so"

# A module planted beside the program in a folder every user may write: refused, never run.
cat >"$WORK/planted.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
__attribute__((constructor)) static void planted(void) {
  FILE* mark = fopen(getenv("PLANTED_MARK"), "w");
  if (mark) fclose(mark);
}
C
mkdir "$WORK/open" && cp "$BIN/isp" "$WORK/open/isp"
"$CC" -shared -fPIC -o "$WORK/open/isp-window.so" "$WORK/planted.c" || fail "cannot build the planted module"
chmod 0777 "$WORK/open"
PLANTED_MARK="$WORK/ran" QT_QPA_PLATFORM=offscreen timeout 20 "$WORK/open/isp" </dev/null \
  >/dev/null 2>"$WORK/open.err"
[ -e "$WORK/ran" ] && fail "the planted module's code ran"
grep -q "not loaded: $WORK/open can be written by other users" "$WORK/open.err" ||
  fail "the refusal does not say why"

# The same module in a folder of this user alone is loaded (it is not a window module).
chmod 0755 "$WORK/open"
PLANTED_MARK="$WORK/ran" QT_QPA_PLATFORM=offscreen timeout 20 "$WORK/open/isp" </dev/null \
  >/dev/null 2>"$WORK/own.err"
[ -e "$WORK/ran" ] || fail "a module in the user's own folder was not loaded"
echo "window module: passed"
