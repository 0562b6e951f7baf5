#!/usr/bin/env bash
# The production record in a real PostgreSQL server that this test starts itself (a data
# folder and a unix socket in a temporary folder): the schema made on first use, a record
# received; the server stopped mid-update: the update keeps its exit code, the record lands
# in the local file and reaches the server at the next run; a password is never shown.
#   records_pg_test.sh BIN_DIR
# Exit 0 passed, 1 failed, 77 skipped (a program or PostgreSQL is not installed).
set -u

BIN=$(cd "$1" && pwd)
for program in isp isp-pack isp-sim; do
  [ -x "$BIN/$program" ] || { echo "SKIP: $BIN/$program is not built"; exit 77; }
done
PGBIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -n "$PGBIN" ] && [ -x "$PGBIN/initdb" ] ||
  { echo "SKIP: PostgreSQL is not installed (Debian package postgresql)"; exit 77; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/isp-records-pg.XXXXXX")
chmod 755 "$WORK"
SIM=""
# initdb refuses root: the server runs as nobody.
as_server() {
  if [ "$(id -u)" = 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi
}
# The server's own folder: its data, its socket and its log.
SERVER="$WORK/server"
PGDATA="$SERVER/data"
mkdir -p "$SERVER" && { [ "$(id -u)" = 0 ] && chown nobody "$SERVER"; true; }
cleanup() {
  [ -n "$SIM" ] && kill -TERM "$SIM" 2>/dev/null && wait "$SIM" 2>/dev/null
  as_server "$PGBIN/pg_ctl" -D "$PGDATA" stop -m immediate >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$WORK"/*.out "$WORK"/*.err; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
  [ -f "$SERVER/pg.log" ] && { echo "--- pg.log"; tail -n 20 "$SERVER/pg.log"; }
  exit 1
}

# The socket file's number, and a TCP listener on the loopback alone (for the warning about
# a connection in clear).
PORT=$((40000 + $$ % 20000))
as_server "$PGBIN/initdb" -D "$PGDATA" -A trust -U isp >"$SERVER/initdb.log" 2>&1 ||
  { cat "$SERVER/initdb.log"; fail "initdb"; }
start_server() {
  as_server "$PGBIN/pg_ctl" -D "$PGDATA" -l "$SERVER/pg.log" -w \
    -o "-k $SERVER -p $PORT -c listen_addresses=127.0.0.1" start >/dev/null || fail "pg_ctl start"
}
stop_server() { as_server "$PGBIN/pg_ctl" -D "$PGDATA" -w stop -m fast >/dev/null || fail "pg_ctl stop"; }
start_server
ADDRESS="postgresql:///postgres?host=$SERVER&port=$PORT&user=isp"

. "$(dirname "$0")/records_sim.sh"

export XDG_DATA_HOME="$WORK/data"
LOCAL="$XDG_DATA_HOME/isp/records.sqlite"

# 1. First use makes the schema; the record is received.
start_sim
timeout 120 "$WORK/tool" --json --record "$ADDRESS" "$WORK/dev" FULLAUTO </dev/null \
  >"$WORK/run1.out" 2>"$WORK/run1.err"
code=$?
stop_sim
[ "$code" = 6 ] || fail "run 1: exit code $code, expected 6"
grep -q '"event":"warning".*"text":"[^"]*record' "$WORK/run1.out" && fail "run 1 warned about its record"
"$WORK/tool" --records --json --record "$ADDRESS" >"$WORK/list1.out" 2>&1 || fail "--records"
[ "$(grep -c '"status":"ended"' "$WORK/list1.out")" = 1 ] || fail "expected one ended record"
grep -q '"exit":6' "$WORK/list1.out" || fail "record 1 without exit 6"
[ -f "$LOCAL" ] && fail "a local file was made although the database was reached"

# 2. The server stops during the update: the exit code is the device's, a warning says where
#    the record went, and the next run that reaches the server sends it.
#    Loader 1.06 raises the line to 38400 bit/s: an update of about 11 s at wire timing, long
#    enough to stop the server in, where 1.05's 9600 bit/s made the case wait 75 s.
start_sim --wire-timing --loader 1.06
"$WORK/tool" --console --record "$ADDRESS" "$WORK/dev" FULLAUTO </dev/null >"$WORK/run2.out" \
  2>"$WORK/run2.err" &
tool=$!
sleep 1
stop_server
wait "$tool"
code=$?
stop_sim
[ "$code" = 6 ] || fail "run 2: exit code $code, expected 6"
grep -q "kept in $LOCAL" "$WORK/run2.out" "$WORK/run2.err" || fail "no warning about the kept record"
[ -f "$LOCAL" ] || fail "no local file"
start_server
"$WORK/tool" --records --json --record "$ADDRESS" >"$WORK/list2.out" 2>"$WORK/list2.err" ||
  fail "--records after the restart"
grep -q "1 record kept in $LOCAL reached" "$WORK/list2.err" || fail "the kept record was not sent"
[ "$(grep -c '"status":"ended".*"exit":6' "$WORK/list2.out")" = 2 ] ||
  fail "expected two ended records after the restart"
[ "$(grep -c '"status":"running"' "$WORK/list2.out")" = 0 ] || fail "a record still running"
"$WORK/tool" --records --json --record "$LOCAL" >"$WORK/local.out" 2>&1
[ -s "$WORK/local.out" ] && fail "the sent record is still in the local file"

# 3. Unreachable with a password in the address: the password appears nowhere.
start_sim
PGPASSWORD=envsecret timeout 120 "$WORK/tool" --json \
  --record "postgresql://isp:topsecret@127.0.0.1:1/postgres" "$WORK/dev" FULLAUTO </dev/null \
  >"$WORK/run3.out" 2>"$WORK/run3.err"
code=$?
stop_sim
[ "$code" = 6 ] || fail "run 3: exit code $code, expected 6"
grep -q 'isp:\*\*\*@127.0.0.1' "$WORK/run3.out" || fail "no warning naming the redacted address"
grep -q "topsecret\|envsecret" "$WORK/run3.out" "$WORK/run3.err" "$LOCAL" && fail "a password is shown"

# 4. Unreachable from the start: the exit event names no id of the local file as the run's
#    record, only the database it waits for; the run that sends it says the id it has there.
stop_server
start_sim
timeout 120 "$WORK/tool" --json --record "$ADDRESS" "$WORK/dev" FULLAUTO </dev/null \
  >"$WORK/run4.out" 2>"$WORK/run4.err"
code=$?
stop_sim
[ "$code" = 6 ] || fail "run 4: exit code $code, expected 6"
grep '"event":"exit"' "$WORK/run4.out" | grep -qF "\"record\":{\"pending\":\"$ADDRESS\"}" ||
  fail "run 4: the exit event does not say the record is pending"
start_server
"$WORK/tool" --records --json --record "$ADDRESS" >"$WORK/list4.out" 2>"$WORK/list4.err" ||
  fail "--records after run 4"
sent=$(sed -n "s/.*1 record kept in .* reached the record database .* as record \([0-9]*\)$/\1/p" \
  "$WORK/list4.err")
[ -n "$sent" ] || fail "the sending of run 4's record names no id"
tail -n 1 "$WORK/list4.out" | grep -q "^{\"id\":$sent," || fail "run 4's record is not $sent there"

# 5. Least privilege (docs/records-roles.sql): the tables belong to an owner; a station's
#    login adds runs and changes its own only, and cannot delete a run or change the tables.
#    Over TCP without TLS, the warning names the sslmode.
ROLES_SQL="$(cd "$(dirname "$0")/../../docs" && pwd)/records-roles.sql"
sql() { # sql USER DATABASE SQL...
  local user=$1 db=$2
  shift 2
  psql -X -q -v ON_ERROR_STOP=1 -h "$SERVER" -p "$PORT" -U "$user" -d "$db" "$@"
}
sql isp postgres -c "CREATE ROLE isp_owner LOGIN" -c "CREATE DATABASE records OWNER isp_owner" ||
  fail "cannot make the owner"
at() { echo "postgresql:///records?host=$SERVER&port=$PORT&user=$1"; }
"$WORK/tool" --records --record "$(at isp_owner)" >"$WORK/owner.out" 2>&1 ||
  fail "the owner's first run did not make the tables"
sql isp records -f "$ROLES_SQL" >"$WORK/roles.out" 2>&1 || fail "records-roles.sql"
sql isp records -c "CREATE ROLE station_a LOGIN IN ROLE isp_station" \
  -c "CREATE ROLE station_b LOGIN IN ROLE isp_station" || fail "cannot make the stations"
start_sim
timeout 120 "$WORK/tool" --console --record "postgresql://station_a@127.0.0.1:$PORT/records" \
  "$WORK/dev" FULLAUTO </dev/null >"$WORK/run5.out" 2>"$WORK/run5.err"
code=$?
stop_sim
[ "$code" = 6 ] || fail "run 5 (station_a): exit code $code, expected 6"
grep -q "kept in\|cannot be" "$WORK/run5.out" "$WORK/run5.err" && fail "station_a's record did not reach the database"
grep -q "without encryption (sslmode=prefer)" "$WORK/run5.out" "$WORK/run5.err" ||
  fail "no warning naming sslmode for a TCP connection in clear"
[ "$(sql isp records -tA -c "SELECT written_by || ',' || exit_code FROM runs")" = "station_a,6" ] ||
  fail "the run is not station_a's with exit 6"
[ "$(sql station_b records -tA -c "UPDATE runs SET exit_code = 0 RETURNING id")" = "" ] ||
  fail "station_b changed station_a's run"
for statement in "DELETE FROM runs" "DROP TABLE runs" "CREATE TABLE planted (x int)" \
  "CREATE TRIGGER t BEFORE UPDATE ON runs FOR EACH ROW EXECUTE FUNCTION suppress_redundant_updates_trigger()" \
  "INSERT INTO runs (status, started, station, host, pid, written_by) VALUES ('ended', 'x', 's', 'h', 1, 'station_a')"; do
  sql station_b records -c "$statement" >/dev/null 2>&1 && fail "station_b may: $statement"
done
"$WORK/tool" --records --json --record "$(at station_b)" >"$WORK/list5.out" 2>"$WORK/list5.err" ||
  fail "station_b cannot read the record"
grep -q '"status":"ended".*"exit":6' "$WORK/list5.out" || fail "station_b does not see the run"
[ -s "$WORK/list5.err" ] && fail "station_b's --records warned"

echo "records postgres: passed"
