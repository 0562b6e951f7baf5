#!/usr/bin/env bash
# The programming station with a tool carrying three programs, for kinds 1, 5 and 13, and one
# device of each kind: every port names the program it actually tries, on its events and in
# its record; with --program N every port writes program N and tries no other, and a run that
# reached no loader is recorded with the program it started with, or with none after the
# whole chain.
#   station_programs_test.sh BIN_DIR
# Exit 0 passed, 1 failed, 77 skipped (a program is not built).
set -u

BIN=$(cd "$1" && pwd)
for program in isp isp-pack isp-sim; do
  [ -x "$BIN/$program" ] || { echo "SKIP: $BIN/$program is not built"; exit 77; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/isp-station-programs.XXXXXX")
SIMS=()
cleanup() {
  for pid in "${SIMS[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${SIMS[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$WORK"/*.out "$WORK"/*.err; do echo "--- $f"; cat "$f"; done
  exit 1
}

KINDS=(1 5 13)
LAYOUTS=(Image8000 Image2100 ImageD680)
LOADERS=(1.05 1.05 2.00)
cp "$BIN/isp" "$WORK/tool"
for i in 0 1 2; do
  "$BIN/isp-sim" make-image "${LAYOUTS[$i]}" --kind "${KINDS[$i]}" --version 1.0$i \
    -o "$WORK/prog$i.bin" >/dev/null || fail "make-image $i"
  "$BIN/isp-pack" add "$WORK/tool" "$WORK/prog$i.bin" >/dev/null || fail "isp-pack add $i"
done
# The last one added is program 1: device i's program is 3 - i, the only one of version 1.0i.
caption() { echo "v1.0$1 "; }

# start_sims: one blank device of each kind on dev0..dev2, and a silent one of kind 1 on dev3.
start_sims() {
  SIMS=()
  for i in 0 1 2 3; do
    local k=$((i < 3 ? i : 0)) extra=()
    [ "$i" = 3 ] && extra=(--faults "silent-after=entry:0")
    rm -f "$WORK/flash$i.bin"
    "$BIN/isp-sim" --link "$WORK/dev$i" --flash "$WORK/flash$i.bin" --kind "${KINDS[$k]}" \
      --layout "${LAYOUTS[$k]}" --loader "${LOADERS[$k]}" "${extra[@]}" >"$WORK/sim$i.log" 2>&1 &
    SIMS+=($!)
  done
  for i in 0 1 2 3; do
    for _ in $(seq 1 100); do
      grep -q "^isp-sim: ready on " "$WORK/sim$i.log" && break
      sleep 0.1
    done
    grep -q "^isp-sim: ready on " "$WORK/sim$i.log" || fail "simulator $i not ready"
  done
}
stop_sims() {
  for pid in "${SIMS[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${SIMS[@]}"; do wait "$pid" 2>/dev/null; done
  SIMS=()
}
events() { grep "\"port\":\"$WORK/dev$2\"" "$WORK/$1" | grep "\"event\":\"$3\""; }
export XDG_DATA_HOME="$WORK/data"
ports="$WORK/dev0,$WORK/dev1,$WORK/dev2,$WORK/dev3"

# The whole chain: each device gets its own program, and its last program event names it.
start_sims
timeout 200 "$WORK/tool" --json --gang "$ports" FULLAUTO </dev/null >"$WORK/chain.out" \
  2>"$WORK/chain.err"
code=$?
stop_sims
[ "$code" = 3 ] || fail "chain: exit code $code, expected 3"
for i in 0 1 2; do
  cmp -s "$WORK/prog$i.bin" "$WORK/flash$i.bin" || fail "chain: dev$i does not hold its program"
  events chain.out "$i" program | tail -n 1 | grep -qF "$(caption "$i")" ||
    fail "chain: dev$i's last program event is not its program"
done
[ "$(events chain.out 0 program | wc -l)" = 3 ] || fail "chain: dev0 did not name each program tried"

# --program 2 holds on every port: only program 2 is tried, and costs no other port a wait.
start_sims
start=$(date +%s)
timeout 200 "$WORK/tool" --json --program 2 --gang "$ports" FULLAUTO </dev/null \
  >"$WORK/two.out" 2>"$WORK/two.err"
code=$?
took=$(($(date +%s) - start))
stop_sims
[ "$code" = 3 ] || fail "--program 2: exit code $code, expected 3"
cmp -s "$WORK/prog1.bin" "$WORK/flash1.bin" || fail "--program 2: dev1 not updated"
for i in 0 1 2 3; do
  events two.out "$i" program | grep -vqF "$(caption 1)" &&
    fail "--program 2: dev$i named another program"
  events two.out "$i" exit | grep -q "\"code\":$([ "$i" = 1 ] && echo 6 || echo 3)" ||
    fail "--program 2: dev$i exit code"
done
[ "$took" -lt 60 ] || fail "--program 2 took $took s"

# The records: the chain's runs under each device's program, the silent device under none;
# every run of --program 2 under program 2.
"$WORK/tool" --records --json >"$WORK/records.out" 2>&1 || fail "--records"
record() { grep "\"port\":\"$WORK/dev$2\"" "$WORK/records.out" | sed -n "$1p"; }
for i in 0 1 2; do
  record 1 "$i" | grep -q "\"program\":\"[^\"]*$(caption "$i")" ||
    fail "record: dev$i's chain run not under its program"
done
record 1 3 | grep -q '"program":""' || fail "record: the silent device's chain run has a program"
for i in 0 1 2 3; do
  record 2 "$i" | grep -q "\"program\":\"[^\"]*$(caption 1)" ||
    fail "record: dev$i's --program 2 run not under program 2"
done

# The station's warnings in JSON are events of the ports they concern, never text on the
# side: here the record database cannot be reached.
start_sims
timeout 100 "$WORK/tool" --json --program 2 --record "postgresql://isp:secret@127.0.0.1:1/x" \
  --gang "$WORK/dev1" FULLAUTO </dev/null >"$WORK/warn.out" 2>"$WORK/warn.err"
code=$?
stop_sims
[ "$code" = 6 ] || fail "warnings: exit code $code, expected 6"
events warn.out 1 warning | grep -q 'record database postgresql://isp:\*\*\*@127.0.0.1:1/x' ||
  fail "warnings: no warning event about the record database"
grep -q "record database" "$WORK/warn.err" && fail "warnings: text on standard error"
grep -v '"port":"' "$WORK/warn.out" && fail "warnings: an event without its port"

echo "station programs: passed"
