#!/usr/bin/env bash
# The record database's password, given in the address (as user:PASSWORD@ and as a parameter
# spelled with a percent escape), is not in the --log file, not in the arguments other users
# read in /proc/PID/cmdline while the update runs, and the process gives no core dump.
#   password_hiding_test.sh BIN_DIR
# Exit 0 passed, 1 failed, 77 skipped (a program is not built, or no /proc).
set -u

BIN=$(cd "$1" && pwd)
for program in isp isp-pack isp-sim; do
  [ -x "$BIN/$program" ] || { echo "SKIP: $BIN/$program is not built"; exit 77; }
done
[ -r /proc/self/cmdline ] || { echo "SKIP: no /proc"; exit 77; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/isp-password.XXXXXX")
SIM=""
cleanup() {
  [ -n "$SIM" ] && kill -TERM "$SIM" 2>/dev/null && wait "$SIM" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$WORK"/*.out "$WORK"/*.err "$WORK/run.log"; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
  exit 1
}

. "$(dirname "$0")/records_sim.sh"
export XDG_DATA_HOME="$WORK/data"

start_sim --wire-timing
"$WORK/tool" --console --log "$WORK/run.log" \
  --record "postgresql://line:topsecret@127.0.0.1:1/records?pass%77ord=othersecret" \
  "$WORK/dev" FULLAUTO </dev/null >"$WORK/run.out" 2>"$WORK/run.err" &
tool=$!
sleep 1
tr '\0' ' ' <"/proc/$tool/cmdline" >"$WORK/cmdline.out"
grep '^Max core file size' "/proc/$tool/limits" >"$WORK/limits.out"
wait "$tool"
code=$?
stop_sim
[ "$code" = 6 ] || fail "exit code $code, expected 6"
grep -q -- "--record postgresql://line:" "$WORK/cmdline.out" || fail "the arguments were not read"
grep -q "topsecret\|othersecret" "$WORK/cmdline.out" && fail "/proc/PID/cmdline shows the password"
grep -q "topsecret\|othersecret" "$WORK/run.log" "$WORK/run.out" "$WORK/run.err" &&
  fail "the log or the console shows the password"
# The line after the log's start names the arguments, redacted.
head -n 2 "$WORK/run.log" | grep -q 'line:\*\*\*@127.0.0.1:1/records?pass%77ord=\*\*\*' ||
  fail "the log's first lines do not show the redacted address"
grep -q '^Max core file size *0 *0' "$WORK/limits.out" || fail "core dumps are not off"
echo "password hiding: passed"
