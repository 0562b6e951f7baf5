#!/usr/bin/env bash
# The production record of the console against the simulator, in a real SQLite file: one
# record per Program action with the exit code and the image's SHA-256, the JSON exit event
# naming it, a run killed with SIGKILL left "running" and then marked "interrupted", and a
# damaged record file that warns while the update keeps its own exit code, and the window's
# record in the file --record names.
#   records_e2e.sh BIN_DIR
# Exit 0 passed, 1 failed, 77 skipped (a program is not built).
set -u

BIN=$(cd "$1" && pwd)
for program in isp isp-pack isp-sim; do
  [ -x "$BIN/$program" ] || { echo "SKIP: $BIN/$program is not built"; exit 77; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/isp-records.XXXXXX")
SIM=""
cleanup() {
  [ -n "$SIM" ] && kill -TERM "$SIM" 2>/dev/null && wait "$SIM" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$WORK"/*.out "$WORK"/*.err; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
  [ -f "$WORK/sim.log" ] && { echo "--- sim.log"; tail -n 20 "$WORK/sim.log"; }
  exit 1
}

. "$(dirname "$0")/records_sim.sh"
image_sha=$(sha256sum "$WORK/prog.bin" | cut -d' ' -f1)

export XDG_DATA_HOME="$WORK/data"
DB="$XDG_DATA_HOME/isp/records.sqlite"

# 1. An update in JSON writes one complete record in the default file; the exit event names it.
start_sim
timeout 120 "$WORK/tool" --json --station line-7 "$WORK/dev" FULLAUTO </dev/null \
  >"$WORK/run1.out" 2>"$WORK/run1.err"
code=$?
stop_sim
[ "$code" = 6 ] || fail "run 1: exit code $code, expected 6"
[ -f "$DB" ] || fail "no record file at $DB"
grep -q '"event":"exit".*"record":1,"code":6' "$WORK/run1.out" || fail "exit event without record 1"
"$WORK/tool" --records --json >"$WORK/list1.out" 2>"$WORK/list1.err" || fail "--records"
[ "$(wc -l <"$WORK/list1.out")" = 1 ] || fail "expected one record"
for field in '"id":1' '"status":"ended"' '"exit":6' '"station":"line-7"' \
  "\"port\":\"$WORK/dev\"" "\"image_sha256\":\"$image_sha\"" '"after":"1.05 2026-01-01 sample program"' \
  '"program_version":"1.05"' '"program_date":"2026-01-01"' \
  '"stage":"Restarting"' '"reason":"completed"' '"loader_version":"1.05"' \
  '"tool_version":"'; do
  grep -qF "$field" "$WORK/list1.out" || fail "record lacks $field"
done
grep -q '"seconds":null' "$WORK/list1.out" && fail "record has no duration"
# The port as it was given for the run: the path by its end.
"$WORK/tool" --records --json --port dev >"$WORK/byport.out" 2>&1 || fail "--records --port"
[ "$(wc -l <"$WORK/byport.out")" = 1 ] || fail "--port dev does not find $WORK/dev"
# Reading makes no record: a file that is not there is said, with exit 1, and not made.
"$WORK/tool" --records --record "$WORK/none/x.sqlite" >"$WORK/none.out" 2>"$WORK/none.err"
code=$?
[ "$code" = 1 ] || fail "--records of a missing file: exit code $code, expected 1"
grep -q "^isp: no record at $WORK/none/x.sqlite" "$WORK/none.err" || fail "no word of the missing record"
[ -e "$WORK/none" ] && fail "--records made the folder of a missing file"

# 2. Killed mid-update with SIGKILL: the record stays "running"; the next run of the same
#    station marks it "interrupted".
start_sim --wire-timing
"$WORK/tool" --console --station line-7 "$WORK/dev" FULLAUTO </dev/null >"$WORK/run2.out" \
  2>"$WORK/run2.err" &
tool=$!
running=no
for _ in $(seq 1 100); do
  if "$WORK/tool" --records --json --station line-7 2>/dev/null |
    grep -q '"id":2,.*"status":"running"'; then
    running=yes
    break
  fi
  sleep 0.1
done
[ "$running" = yes ] || fail "the live run's record is not running"
sleep 0.5
kill -KILL "$tool"
wait "$tool" 2>/dev/null
stop_sim
"$WORK/tool" --records --json --station line-7 >"$WORK/list2.out" 2>&1
grep -q '"id":2,.*"status":"interrupted"' "$WORK/list2.out" || fail "record 2 not interrupted"

# 3. A damaged record file: a warning naming it, and the update ends with its own code.
printf 'not a database at all, but long enough to be read as one......................' \
  >"$WORK/bad.sqlite"
start_sim
timeout 120 "$WORK/tool" --console --record "$WORK/bad.sqlite" "$WORK/dev" FULLAUTO </dev/null \
  >"$WORK/run3.out" 2>"$WORK/run3.err"
code=$?
stop_sim
[ "$code" = 6 ] || fail "run 3: exit code $code, expected 6"
grep -q "record file $WORK/bad.sqlite" "$WORK/run3.out" "$WORK/run3.err" ||
  fail "no warning about the damaged record file"

# 3b. A record file whose contents were changed by hand or planted: a schema version or a pid
#     held as text, a trigger that would rewrite a failed run as a success. The update keeps
#     its own exit code; a planted trigger makes the file refused, with a warning naming it.
plant() {
  cp "$DB" "$WORK/$1.sqlite" && rm -f "$WORK/$1.sqlite-wal" "$WORK/$1.sqlite-shm"
  python3 -c 'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.executescript(sys.argv[2]); c.commit()' \
    "$WORK/$1.sqlite" "$2" || fail "cannot plant $1"
}
plant version "INSERT INTO schema_version VALUES ('x');"
plant pid "UPDATE runs SET status = 'running', pid = '1x', station = 'line-7';"
plant trigger "CREATE TRIGGER t AFTER UPDATE ON runs BEGIN
  UPDATE runs SET status = 'ended', exit_code = 6, reason = 'completed'; END;"
for name in version pid trigger; do
  start_sim
  timeout 120 "$WORK/tool" --console --station line-7 --record "$WORK/$name.sqlite" "$WORK/dev" \
    FULLAUTO </dev/null >"$WORK/planted-$name.out" 2>"$WORK/planted-$name.err"
  code=$?
  stop_sim
  [ "$code" = 6 ] || fail "record file with $name planted: exit code $code, expected 6"
  "$WORK/tool" --records --csv --record "$WORK/$name.sqlite" >"$WORK/planted-list-$name.out" \
    2>"$WORK/planted-list-$name.err"
  code=$?
  case $name in
    pid) [ "$code" = 0 ] || fail "--records of the file with a text pid: exit $code" ;;
    *) [ "$code" = 1 ] && grep -q "record file $WORK/$name.sqlite" "$WORK/planted-list-$name.err" ||
      fail "--records of the file with $name planted: exit $code, or no warning naming it" ;;
  esac
done
grep -q "holds a trigger (t)" "$WORK/planted-trigger.out" "$WORK/planted-trigger.err" || fail "no warning about the trigger"
rm -f "$WORK"/planted-*

# 4. --record none writes nothing; the summary counts what is there.
start_sim
timeout 120 "$WORK/tool" --console --record none "$WORK/dev" FULLAUTO </dev/null \
  >"$WORK/run4.out" 2>"$WORK/run4.err"
stop_sim
"$WORK/tool" --records --summary --csv >"$WORK/summary.out" 2>&1 || fail "--summary"
grep -q ',2,1,0,' "$WORK/summary.out" || fail "summary: expected 2 runs, 1 updated"
grep -q 'interrupted: 1' "$WORK/summary.out" || fail "summary: the interrupted run is not counted"

# 5. The window (offscreen) writes its record where --record says, naming --station; the
#    console is not used for it.
if [ -f "$BIN/isp-window.so" ]; then
  start_sim
  QT_QPA_PLATFORM=offscreen timeout 120 "$WORK/tool" --record "$WORK/window.sqlite" \
    --station bench-9 "$WORK/dev" FULLAUTO </dev/null >"$WORK/run5.out" 2>"$WORK/run5.err"
  code=$?
  stop_sim
  [ "$code" = 6 ] || fail "run 5 (window): exit code $code, expected 6"
  # The console would show its progress on standard output; the window shows none there.
  [ -s "$WORK/run5.out" ] && fail "run 5 ran in the console, not in the window"
  "$WORK/tool" --records --json --record "$WORK/window.sqlite" >"$WORK/list5.out" 2>&1 ||
    fail "--records of the window's file"
  [ "$(wc -l <"$WORK/list5.out")" = 1 ] || fail "the window's file: expected one record"
  for field in '"status":"ended"' '"exit":6' '"station":"bench-9"' "\"port\":\"$WORK/dev\"" \
    "\"image_sha256\":\"$image_sha\""; do
    grep -qF "$field" "$WORK/list5.out" || fail "the window's record lacks $field"
  done
  # The same update from the console sent as many records; the window's count is the link's.
  sent=$(grep -o '"records_sent":[0-9]*' "$WORK/list1.out" | head -1)
  [ -n "$sent" ] && [ "$sent" != '"records_sent":0' ] || fail "the console's record counts no records sent"
  grep -qF "$sent" "$WORK/list5.out" || fail "the window's record lacks $sent"
else
  echo "records e2e: no window module; the window's record is not tried"
fi

echo "records e2e: passed"
