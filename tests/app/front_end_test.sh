#!/usr/bin/env bash
# The front-end choice of the isp program: the window where a display (or a named Qt platform)
# is available, the console with one line saying why where none is, the console with
# --console; and an automatic mode in the window that ends the process with its exit code.
#   front_end_test.sh BIN_DIR
set -u
BIN=$(cd "$1" && pwd)
for program in isp isp-pack isp-sim; do
  [ -x "$BIN/$program" ] || { echo "SKIP: $BIN/$program is not built"; exit 77; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/isp-front-end.XXXXXX")
# The production record of these runs stays in this test's folder.
export XDG_DATA_HOME="$WORK/data"
SIM_PID=""
cleanup() {
  [ -n "$SIM_PID" ] && kill -TERM "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in out err sim; do echo "--- $f"; cat "$WORK/$f" 2>/dev/null; done
  exit 1
}

# run CODE ENV... -- ARGUMENTS: the program with the environment given and no display of its
# own; CODE is the exit code expected.
run() {
  local expected=$1 environment=()
  shift
  while [ "$1" != "--" ]; do environment+=("$1"); shift; done
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${environment[@]}" \
    timeout 60 "$TOOL" "$@" </dev/null >"$WORK/out" 2>"$WORK/err"
  local code=$?
  [ "$code" = "$expected" ] || fail "$* ended with $code, expected $expected"
}

# Nothing carried: with FULLAUTO every front-end ends at once with code 1.
TOOL=$BIN/isp
run 1 -- 3 FULLAUTO
grep -q "^isp: no display .*running in the console$" "$WORK/err" || fail "no reason for the console"
grep -q "Exit code 1" "$WORK/out" || fail "the console did not run"
run 1 QT_QPA_PLATFORM=offscreen -- 3 FULLAUTO
[ ! -s "$WORK/out" ] || fail "the window run printed the console's output"
grep -q "running in the console" "$WORK/err" && fail "the window run fell back to the console"
run 1 QT_QPA_PLATFORM=offscreen -- --console 3 FULLAUTO
grep -q "Exit code 1" "$WORK/out" || fail "--console did not keep the console"
grep -q "running in the console" "$WORK/err" && fail "--console explained itself"

# An automatic update in the window: the process ends by itself with code 6.
"$BIN/isp-sim" make-image Image2100 -o "$WORK/prog.bin" --kind 5 --version 1.05 >/dev/null ||
  fail "make-image"
# The window module is loaded from beside the program only.
[ -f "$BIN/isp-window.so" ] && cp "$BIN/isp-window.so" "$WORK/"
cp "$BIN/isp" "$WORK/tool" && "$BIN/isp-pack" add "$WORK/tool" "$WORK/prog.bin" >/dev/null ||
  fail "isp-pack add"
"$BIN/isp-sim" --link "$WORK/link" --flash "$WORK/flash.bin" --kind 5 --layout Image2100 \
  --loader 1.05 >"$WORK/sim" 2>&1 &
SIM_PID=$!
for _ in $(seq 1 100); do
  grep -q "^isp-sim: ready on " "$WORK/sim" 2>/dev/null && break
  sleep 0.1
done
TOOL=$WORK/tool
run 6 QT_QPA_PLATFORM=offscreen -- "$WORK/link" FULLAUTO
echo "front-end choice: passed"
