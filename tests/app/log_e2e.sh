#!/usr/bin/env bash
# The --log file against the simulator: a FIFO named as the log is refused at once (it used to
# hold the run until something read it), and a log that stops being written (the file size
# limit reached) is said once on the console while the update keeps its own exit code.
#   log_e2e.sh BIN_DIR
# Exit 0 passed, 1 failed, 77 skipped (a program is not built).
set -u

BIN=$(cd "$1" && pwd)
for program in isp isp-pack isp-sim; do
  [ -x "$BIN/$program" ] || { echo "SKIP: $BIN/$program is not built"; exit 77; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/isp-log.XXXXXX")
SIM=""
cleanup() {
  [ -n "$SIM" ] && kill -TERM "$SIM" 2>/dev/null && wait "$SIM" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$WORK"/*.out "$WORK"/*.err; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
  exit 1
}

. "$(dirname "$0")/records_sim.sh"
export XDG_DATA_HOME="$WORK/data"

# 1. A FIFO: refused within a second, nothing run.
mkfifo "$WORK/fifo"
timeout 10 "$WORK/tool" --console --record none --log "$WORK/fifo" "$WORK/dev" FULLAUTO \
  </dev/null >"$WORK/fifo.out" 2>"$WORK/fifo.err"
code=$?
[ "$code" = 1 ] || fail "--log FIFO: exit code $code, expected 1 (124: it waited)"
grep -q "cannot write the log $WORK/fifo: it is a FIFO" "$WORK/fifo.err" || fail "--log FIFO: no reason given"

# 2. The log reaches the file size limit (8 KiB) early in the update: said once, the update
#    goes on to its own exit code. The limit's signal is ignored, so the write fails instead.
start_sim
(
  trap '' XFSZ
  ulimit -f 8
  exec timeout 120 "$WORK/tool" --console --record none --log "$WORK/run.log" "$WORK/dev" FULLAUTO \
    </dev/null >/dev/null 2>"$WORK/full.err"
)
code=$?
stop_sim
[ "$code" = 6 ] || fail "log at its size limit: exit code $code, expected 6"
[ "$(grep -c "the log $WORK/run.log cannot be written (File too large)" "$WORK/full.err")" = 1 ] ||
  fail "the failed log was not said exactly once"
[ "$(stat -c %s "$WORK/run.log")" -le 8192 ] || fail "the log grew past the limit"
echo "log e2e: passed"
