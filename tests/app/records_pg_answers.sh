#!/usr/bin/env bash
# A PostgreSQL record whose server answers with rows of another shape than asked for (no row,
# or a row of one column): the update keeps its own exit code and --records warns and fails,
# where the tool must never crash. The server is tests/support/odd_pg_server.py.
#   records_pg_answers.sh BIN_DIR
# Exit 0 passed, 1 failed, 77 skipped (a program, python3 or libpq is not there).
set -u

BIN=$(cd "$1" && pwd)
for program in isp isp-pack isp-sim; do
  [ -x "$BIN/$program" ] || { echo "SKIP: $BIN/$program is not built"; exit 77; }
done
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
ldconfig -p 2>/dev/null | grep -q 'libpq\.so\.5' ||
  { echo "SKIP: libpq.so.5 is not installed (Debian package libpq5)"; exit 77; }
SERVER_PY="$(cd "$(dirname "$0")/../support" && pwd)/odd_pg_server.py"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/isp-records-odd.XXXXXX")
SIM=""
SERVER=""
cleanup() {
  [ -n "$SIM" ] && kill -TERM "$SIM" 2>/dev/null && wait "$SIM" 2>/dev/null
  [ -n "$SERVER" ] && kill -TERM "$SERVER" 2>/dev/null && wait "$SERVER" 2>/dev/null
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
PORT=$((40000 + $$ % 20000))

for shape in no-row one-column; do
  rm -f "$WORK/.s.PGSQL.$PORT"
  python3 "$SERVER_PY" "$WORK" "$PORT" "$shape" >"$WORK/server.log" 2>&1 &
  SERVER=$!
  for _ in $(seq 1 50); do grep -q ready "$WORK/server.log" && break; sleep 0.1; done
  ADDRESS="postgresql:///records?host=$WORK&port=$PORT&user=station"
  start_sim
  timeout 120 "$WORK/tool" --console --record "$ADDRESS" "$WORK/dev" FULLAUTO </dev/null \
    >"$WORK/$shape-run.out" 2>"$WORK/$shape-run.err"
  code=$?
  stop_sim
  [ "$code" = 6 ] || fail "$shape: the update ended with exit code $code, expected 6"
  timeout 60 "$WORK/tool" --records --record "$ADDRESS" >"$WORK/$shape-list.out" \
    2>"$WORK/$shape-list.err"
  code=$?
  [ "$code" = 1 ] || fail "$shape: --records ended with exit code $code, expected 1"
  grep -q "record database" "$WORK/$shape-list.err" || fail "$shape: --records gave no warning"
  kill -TERM "$SERVER" && wait "$SERVER" 2>/dev/null
  SERVER=""
done
grep -q "answered the schema's version with no number" "$WORK/no-row-run.out" \
  "$WORK/no-row-run.err" || fail "no-row: the update did not say what the database answered"
echo "records odd answers: passed"
