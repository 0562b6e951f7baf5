#!/usr/bin/env bash
# The programming station against four simulated devices at once: two update, one is silent
# and one is unplugged while it is programmed. Each port ends alone with its own code, the
# process ends with the lowest, and every JSON event names its port.
#   station_test.sh BIN_DIR
# Exit 0 passed, 1 failed, 77 skipped (a program is not built).
set -u

BIN=$(cd "$1" && pwd)
for program in isp isp-pack isp-sim; do
  [ -x "$BIN/$program" ] || { echo "SKIP: $BIN/$program is not built"; exit 77; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/isp-station.XXXXXX")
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
  for f in "$WORK"/sim*.log; do echo "--- $f"; tail -n 20 "$f"; done
  exit 1
}

"$BIN/isp-sim" make-image Image8000 --kind 1 --version 1.05 -o "$WORK/prog.bin" >/dev/null ||
  fail "make-image"
cp "$BIN/isp" "$WORK/tool" && "$BIN/isp-pack" add "$WORK/tool" "$WORK/prog.bin" >/dev/null ||
  fail "isp-pack"

# start_sims RUN: four blank devices on links dev0..dev3; dev1 says nothing, dev2 is unplugged
# at its 20th page and stays away.
start_sims() {
  SIMS=()
  local faults=("" "silent-after=entry:0" "unplug-at=program:20" "")
  for i in 0 1 2 3; do
    local extra=()
    [ -n "${faults[$i]}" ] && extra=(--faults "${faults[$i]}" --unplug-ms 600000)
    rm -f "$WORK/flash$i.bin"
    "$BIN/isp-sim" --link "$WORK/dev$i" --flash "$WORK/flash$i.bin" --kind 1 --layout Image8000 \
      --loader 1.05 "${extra[@]}" >"$WORK/sim$i.log" 2>&1 &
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

ports="$WORK/dev0,$WORK/dev1,$WORK/dev2,$WORK/dev3"
# The production record of these runs stays in this test's folder.
export XDG_DATA_HOME="$WORK/data"

# Text, without a terminal: whole lines, each with its port in front, then the summary.
start_sims
timeout 120 "$WORK/tool" --console --gang "$ports" FULLAUTO </dev/null >"$WORK/text.out" \
  2>"$WORK/text.err"
code=$?
stop_sims
[ "$code" = 3 ] || fail "text run: exit code $code, expected 3"
grep -v -e '^Port ' -e '^$' "$WORK/text.out" | grep -v -e "^$WORK/dev[0-3]: " -e "^$WORK/dev[0-3]  " &&
  fail "a line without its port"
for i in 0 3; do
  grep -q "^$WORK/dev$i: .*program successfully updated" "$WORK/text.out" || fail "dev$i not updated"
  cmp -s "$WORK/prog.bin" "$WORK/flash$i.bin" || fail "dev$i flash differs from the program"
done
summary() { grep -E "^$WORK/dev$1 +$2 " "$WORK/text.out"; }
summary 0 6 >/dev/null || fail "summary: dev0 not 6"
summary 3 6 >/dev/null || fail "summary: dev3 not 6"
summary 1 3 | grep -q "Starting ISP mode" || fail "summary: dev1 not 3 at the ISP entry"
summary 2 4 | grep -q "Programming" || fail "summary: dev2 not 4 while programming"
# What gave up, as the session's value says it.
summary 1 3 | grep -q "Starting ISP mode: no answer from the device" || fail "summary: dev1 why"
summary 2 4 | grep -q "Programming: the port disappeared" || fail "summary: dev2 why"

# One complete record per port, with its code and the stage it reached.
"$WORK/tool" --records --csv >"$WORK/records.out" 2>&1 || fail "--records"
for expected in "0,6" "1,3" "2,4" "3,6"; do
  IFS=, read -r i c <<<"$expected"
  grep -qE "^[0-9]+,[^,]*,[0-9.]+,[^,]*,$WORK/dev$i,.*,ended,$c,[^,]+," "$WORK/records.out" ||
    fail "dev$i: no ended record with code $c and a stage"
done
[ "$(grep -c ",ended,[0-9]" "$WORK/records.out")" = 4 ] || fail "expected four records"

# JSON: every event names its port, and each port has one exit event.
start_sims
timeout 120 "$WORK/tool" --json --gang "$ports" FULLAUTO </dev/null >"$WORK/json.out" \
  2>"$WORK/json.err"
code=$?
stop_sims
[ "$code" = 3 ] || fail "JSON run: exit code $code, expected 3"
grep -v '"port":"' "$WORK/json.out" && fail "a JSON event without its port"
for expected in "0 6" "1 3" "2 4" "3 6"; do
  read -r i c <<<"$expected"
  n=$(grep -c "\"event\":\"exit\".*\"port\":\"$WORK/dev$i\"\|\"port\":\"$WORK/dev$i\".*\"event\":\"exit\"" "$WORK/json.out")
  [ "$n" = 1 ] || fail "dev$i: $n exit events"
  grep "\"port\":\"$WORK/dev$i\"" "$WORK/json.out" | grep '"event":"exit"' | grep -q "\"code\":$c" ||
    fail "dev$i: exit event without code $c"
done
exit_of() { grep "\"port\":\"$WORK/dev$1\"" "$WORK/json.out" | grep '"event":"exit"'; }
exit_of 1 | grep -q '"stage":"Starting ISP mode","reason":"no-answer"' || fail "dev1: exit reason"
exit_of 2 | grep -q '"stage":"Programming","reason":"port-lost"' || fail "dev2: exit reason"

# A port given twice runs once; the second entry alone is refused.
"$BIN/isp-sim" make-image Image8000 --kind 1 --version 1.05 -o "$WORK/prog.bin" >/dev/null
start_sims
timeout 120 "$WORK/tool" --console --gang "$WORK/dev0,$WORK/dev3,$WORK/dev0" FULLAUTO </dev/null \
  >"$WORK/twice.out" 2>"$WORK/twice.err"
code=$?
stop_sims
[ "$code" = 2 ] || fail "port given twice: exit code $code, expected 2"
grep -q "^$WORK/dev0: Port given twice" "$WORK/twice.out" || fail "no word of the port given twice"
[ "$(grep -cE "^$WORK/dev[03] +6 " "$WORK/twice.out")" = 2 ] || fail "the other entries were not updated"
# A mistyped mode runs nothing and says so, with the code of any unusable option.
timeout 20 "$WORK/tool" --console --gang "$WORK/dev0,$WORK/dev1" FULAUTO </dev/null \
  >"$WORK/typo.out" 2>"$WORK/typo.err"
code=$?
[ "$code" = 1 ] || fail "mistyped mode: exit code $code, expected 1"
grep -q "^isp: --gang takes a comma-separated list" "$WORK/typo.err" || fail "no word of the mistyped mode"

# Ports that do not open say why, as the system gave it.
mkdir -p "$WORK/folder"
timeout 20 "$WORK/tool" --console --gang "$WORK/missing,$WORK/folder" FULLAUTO </dev/null \
  >"$WORK/refused.out" 2>"$WORK/refused.err"
code=$?
[ "$code" = 2 ] || fail "ports that do not open: exit code $code, expected 2"
grep -qE "^$WORK/missing +2 .*no such device" "$WORK/refused.out" || fail "missing path: no reason"
grep -qE "^$WORK/folder +2 .*not a serial port" "$WORK/refused.out" || fail "folder: no reason"

echo "station: passed"
