#!/usr/bin/env bash
# One end-to-end case: a copy of the real isp, packed with test programs, programs the device
# simulator over a pseudo-terminal, unattended, and the exit code, the output and the
# simulator's flash are checked.
#   run_case.sh BIN_DIR CASE
# Exit 0 passed, 1 failed, 77 skipped (a program is not built).
set -u

BIN=$(cd "$1" && pwd)
CASE=$2
for program in isp isp-pack isp-sim; do
  if [ ! -x "$BIN/$program" ]; then
    echo "SKIP: $BIN/$program is not built"
    exit 77
  fi
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/isp-e2e.XXXXXX")
# The production record of each case stays in its own folder.
export XDG_DATA_HOME="$WORK/data"
SIM_PID=""
CODE=""

cleanup() {
  stop_sim
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL [$CASE]: $*"
  echo "--- isp output"
  cat "$WORK/isp.out" 2>/dev/null
  echo "--- isp errors"
  cat "$WORK/isp.err" 2>/dev/null
  echo "--- simulator log"
  tail -n 60 "$WORK/sim.log" 2>/dev/null
  exit 1
}

# make_image NAME LAYOUT [generator options]: a raw test program in $WORK/NAME.bin.
make_image() {
  local name=$1 layout=$2
  shift 2
  "$BIN/isp-sim" make-image "$layout" -o "$WORK/$name.bin" "$@" >"$WORK/make-$name.log" 2>&1 ||
    fail "make-image $name: $(cat "$WORK/make-$name.log")"
}

# pack_tool IMAGE...: $WORK/tool is a copy of isp carrying the images (the last is program 1).
pack_tool() {
  cp "$BIN/isp" "$WORK/tool" || fail "copy of isp"
  local images=()
  for name in "$@"; do images+=("$WORK/$name.bin"); done
  if [ ${#images[@]} -gt 0 ]; then
    "$BIN/isp-pack" add "$WORK/tool" "${images[@]}" >"$WORK/pack.log" 2>&1 ||
      fail "isp-pack add: $(cat "$WORK/pack.log")"
  fi
}

# start_sim [simulator options]: the simulator on the link $WORK/link, flash in $WORK/flash.bin
# (blank unless the options say otherwise).
start_sim() {
  "$BIN/isp-sim" --link "$WORK/link" --flash "$WORK/flash.bin" "$@" >"$WORK/sim.log" 2>&1 &
  SIM_PID=$!
  for _ in $(seq 1 100); do
    if grep -q "^isp-sim: ready on " "$WORK/sim.log" 2>/dev/null; then return 0; fi
    kill -0 "$SIM_PID" 2>/dev/null || fail "the simulator ended before it was ready"
    sleep 0.1
  done
  fail "the simulator did not get ready"
}

# stop_sim: ends the simulator cleanly (it writes its flash file on the way out).
stop_sim() {
  if [ -n "$SIM_PID" ]; then
    kill -TERM "$SIM_PID" 2>/dev/null
    wait "$SIM_PID" 2>/dev/null
    SIM_PID=""
  fi
}

# run_tool ARGUMENTS...: the packed tool, unattended (no terminal on standard input).
run_tool() {
  timeout 240 "$WORK/tool" --console "$@" </dev/null >"$WORK/isp.out" 2>"$WORK/isp.err"
  CODE=$?
  [ "$CODE" -ne 124 ] || fail "isp did not end within 240 s"
}

# run_timed SECONDS ARGUMENTS...: as run_tool, but the tool must end within SECONDS.
run_timed() {
  local limit=$1
  shift
  timeout "$limit" "$WORK/tool" --console "$@" </dev/null >"$WORK/isp.out" 2>"$WORK/isp.err"
  CODE=$?
  [ "$CODE" -ne 124 ] || fail "isp did not end within $limit s"
}

# run_tool_power_cycling TEXT ARGUMENTS...: as run_tool; when TEXT shows in the output the
# simulated device is switched off and on once.
run_tool_power_cycling() {
  local text=$1
  shift
  timeout 240 "$WORK/tool" --console "$@" </dev/null >"$WORK/isp.out" 2>"$WORK/isp.err" &
  local tool=$!
  while kill -0 "$tool" 2>/dev/null; do
    if grep -qF -- "$text" "$WORK/isp.out"; then
      kill -USR1 "$SIM_PID"
      break
    fi
    sleep 0.05
  done
  wait "$tool"
  CODE=$?
  [ "$CODE" -ne 124 ] || fail "isp did not end within 240 s"
}

# run_on_terminal SECONDS ARGUMENTS...: the packed tool with a terminal on its input and
# output, as a person runs it: every "[y/n]" question is answered y, and the offer to program
# again is declined. The output (with the answers echoed) is in isp.out.
run_on_terminal() {
  local limit=$1
  shift
  local command="exec \"$WORK/tool\" --console"
  for argument in "$@"; do command+=" \"$argument\""; done
  rm -f "$WORK/answers" "$WORK/isp.out"
  mkfifo "$WORK/answers" || fail "mkfifo"
  timeout "$limit" script -qfec "$command" "$WORK/isp.out" <"$WORK/answers" >/dev/null \
    2>"$WORK/isp.err" &
  local tool=$!
  exec 3>"$WORK/answers"
  local asked=0 offered=0
  while kill -0 "$tool" 2>/dev/null; do
    local questions offers
    questions=$(grep -o "\[y/n\]" "$WORK/isp.out" 2>/dev/null | wc -l)
    offers=$(grep -o "q to quit" "$WORK/isp.out" 2>/dev/null | wc -l)
    if [ "$questions" -gt "$asked" ]; then
      asked=$questions
      echo y >&3
    elif [ "$offers" -gt "$offered" ]; then
      offered=$offers
      echo q >&3
    fi
    sleep 0.05
  done
  exec 3>&-
  wait "$tool"
  CODE=$?
  [ "$CODE" -ne 124 ] || fail "isp did not end within $limit s"
}

expect_code() {
  [ "$CODE" = "$1" ] || fail "exit code $CODE, expected $1"
}

expect_output() {
  grep -qF -- "$1" "$WORK/isp.out" || fail "no \"$1\" in the output"
}

expect_no_output() {
  ! grep -qF -- "$1" "$WORK/isp.out" || fail "unexpected \"$1\" in the output"
}

# expect_flash IMAGE: the device's flash holds the image (flash files are image-shaped).
expect_flash() {
  stop_sim
  [ -f "$WORK/flash.bin" ] || fail "the simulator wrote no flash file"
  cmp -s -n "$(stat -c %s "$WORK/$1.bin")" "$WORK/$1.bin" "$WORK/flash.bin" ||
    fail "the flash differs from $1"
}

# A hardware kind and loader version that the simulator pairs with each layout.
device_for_layout() {
  case $1 in
    Image7000 | ImageE000) echo "18 1.05" ;;
    Image8000) echo "1 1.05" ;;
    Image10000) echo "9 1.06" ;;
    Image1E000) echo "27 1.06" ;;
    Image6300 | ImageE700 | Image81F00) echo "47 1.05" ;;
    ImageD680 | Image3FF00) echo "13 2.00" ;;
    Image2100 | Image8820) echo "5 1.05" ;;
    Image21840) echo "58 1.05" ;;
    Image80000) echo "37 1.05" ;;
  esac
}

case_update() {
  local layout=$1 kind loader
  read -r kind loader <<<"$(device_for_layout "$layout")"
  [ -n "$kind" ] || fail "no device for $layout"
  make_image prog "$layout" --kind "$kind" --version 1.05
  pack_tool prog
  start_sim --kind "$kind" --layout "$layout" --loader "$loader"
  run_tool "$WORK/link" FULLAUTO
  expect_code 6
  expect_output "program successfully updated"
  expect_flash prog
  # The same program again: nothing is written.
  start_sim --kind "$kind" --layout "$layout" --loader "$loader"
  run_tool "$WORK/link" fullauto
  expect_code 5
  expect_output "the same"
  expect_flash prog
}

# One page is written wrong: the verification finds it, the tool erases and programs again, and
# the second verification passes.
case_verify_failure() {
  local layout=$1 kind loader
  read -r kind loader <<<"$(device_for_layout "$layout")"
  [ -n "$kind" ] || fail "no device for $layout"
  make_image prog "$layout" --kind "$kind" --version 1.05
  pack_tool prog
  start_sim --kind "$kind" --layout "$layout" --loader "$loader" --faults "corrupt-at=program:5"
  run_tool "$WORK/link" FULLAUTO
  expect_code 6
  [ "$(grep -c "^Verifying .*error" "$WORK/isp.out")" = 1 ] || fail "not one failed verification"
  [ "$(grep -c "^Verifying .*ok" "$WORK/isp.out")" = 1 ] || fail "no passed verification"
  [ "$(grep -c "^Erasing" "$WORK/isp.out")" = 2 ] || fail "not erased again"
  [ "$(grep -c "^Programming" "$WORK/isp.out")" = 2 ] || fail "not programmed again"
  expect_output "program successfully updated"
  expect_flash prog
}

# The wired entry procedures, one kind of each, for entry-KIND and entry-KIND-silent. Sets
# ENTRY_MS, what the tool's own waits of one entry add up to against a silent board (the run
# then ends), SIM_OPTIONS for the simulator and EXPECT, lines the output must hold.
wired_entry() {
  SIM_OPTIONS=()
  EXPECT=()
  case $1 in
    1) ENTRY_MS=1500 ;;    # single string: wake-up, string, mark wait 1.2 s
    27) ENTRY_MS=8500 ;;   # speed scan: six strings, each with 1.1 s for the mark; the ready text
    3) ENTRY_MS=5800 ;;    # speed stepping: 19200 down to 1200 bit/s, each with 1 s at 28800
    2) ENTRY_MS=180000 ;;  # service functions: three minutes for the person at the device
    6) ENTRY_MS=1400 ;;    # string in both modes
    7) ENTRY_MS=1200 ;;    # handshake: 1.2 s for the answer to the request
    10) ENTRY_MS=1200 ;;   # 7-byte order at 9600, mark wait at 19200
    11) ENTRY_MS=1800 ;;   # modem prelude: "a", "ate0" twice, 125 ms apiece, then the string
    19) ENTRY_MS=4300 ;;   # triple attempt: three strings, 1 s each
    17) ENTRY_MS=1400 ;;   # tester
    14)                    # card bus: sixteen addresses, each 0.6 s idle and 0.6 s for the reply
      ENTRY_MS=20500
      SIM_OPTIONS=(--card-address 5 --talking-card 3 --trace "$WORK/trace.log")
      EXPECT=("ok #5")
      ;;
    21) ENTRY_MS=2000 ;;   # multi-speed: one speed, 1.6 s for the mark
    92) ENTRY_MS=4200 ;;   # multi-speed, even parity at two speeds
    24)                    # hex frame: the order, then the mark wait
      ENTRY_MS=1200
      EXPECT=("sent" "recd = 63 =")
      ;;
    46) ENTRY_MS=1400 ;;   # character by character, 10 ms apart
    50) ENTRY_MS=2700 ;;   # Ethernet module: 30 pulses 50 ms apart, then the ready text
    *) return 1 ;;
  esac
}

# A blank wired board with wire timing, entered through its kind's own procedure, is updated.
case_wired_entry() {
  local kind=$1 line
  wired_entry "$kind" || fail "no wired entry row for kind $kind"
  make_image prog Image2100 --kind "$kind" --version 1.05
  pack_tool prog
  start_sim --kind "$kind" --layout Image2100 --wire-timing "${SIM_OPTIONS[@]}"
  run_tool "$WORK/link" FULLAUTO
  expect_code 6
  expect_output "program successfully updated"
  for line in "${EXPECT[@]}"; do expect_output "$line"; done
  if [ "$kind" = 14 ]; then  # card 3 spoke out of turn until the tool told it off
    grep -qF "card 3 told off" "$WORK/trace.log" || fail "the talking card was not told off"
  fi
  expect_flash prog
}

# A silent wired board: the run ends with 3 once the entry's waits are over. An unattended run
# may try the entry again, so the bound allows four entries and half as much again, plus the
# start; ending before most of one entry's waits would mean a step was skipped.
case_wired_entry_silent() {
  local kind=$1 started took
  wired_entry "$kind" || fail "no wired entry row for kind $kind"
  make_image prog Image2100 --kind "$kind" --version 1.05
  pack_tool prog
  start_sim --kind "$kind" --layout Image2100 --wire-timing --faults "silent-after=entry:0" \
    "${SIM_OPTIONS[@]}"
  started=$(date +%s%N)
  run_timed $((ENTRY_MS * 4 * 3 / 2 / 1000 + 5)) "$WORK/link" FULLAUTO
  took=$((($(date +%s%N) - started) / 1000000))
  expect_code 3
  expect_no_output "Erasing"
  [ "$took" -ge $((ENTRY_MS * 7 / 10)) ] ||
    fail "gave up after $took ms; the waits of one entry take about $ENTRY_MS ms"
}

case "$CASE" in
  update-*) case_update "${CASE#update-}" ;;
  entry-*-silent)
    kind=${CASE#entry-}
    case_wired_entry_silent "${kind%-silent}"
    ;;
  entry-*) case_wired_entry "${CASE#entry-}" ;;
  verify-failure-*) case_verify_failure "${CASE#verify-failure-}" ;;

  older-file)
    # The device holds 1.10, the tool carries 1.05: the warning is asked; nobody is at a
    # terminal, so it counts as No and the device keeps its program.
    make_image old Image2100 --kind 5 --version 1.05
    make_image new Image2100 --kind 5 --version 1.10 --seed 2
    pack_tool old
    start_sim --kind 5 --layout Image2100 --flash-from "$WORK/new.bin"
    run_tool "$WORK/link" FULLAUTO
    expect_code 3
    expect_output "File version is older than device version."
    expect_no_output "Erasing"
    expect_flash new
    ;;

  versions-conflict)
    make_image prog Image2100 --kind 5 --version 1.01
    make_image other Image2100 --kind 9 --version 1.00 --seed 3
    pack_tool prog
    start_sim --kind 5 --layout Image2100 --flash-from "$WORK/other.bin"
    run_tool "$WORK/link" FULLAUTO
    expect_code 3
    expect_output "Versions conflict !!!"
    expect_no_output "Erasing"
    expect_flash other
    ;;

  language-conflict)
    make_image prog Image2100 --kind 5 --version 1.01 --language 2
    make_image device Image2100 --kind 5 --version 1.00 --language 3 --seed 2
    pack_tool prog
    start_sim --kind 5 --layout Image2100 --flash-from "$WORK/device.bin"
    run_tool "$WORK/link" FULLAUTO
    expect_code 4
    expect_output "Language versions conflict !!!"
    expect_flash device
    ;;

  old-loader)
    make_image prog Image8000 --kind 1 --version 1.05
    pack_tool prog
    start_sim --kind 1 --layout Image8000 --loader old
    run_tool "$WORK/link" FULLAUTO
    expect_code 6
    expect_output "unknown"
    expect_flash prog
    ;;

  option-bytes-protected)
    # Read-out protection set: the option bytes are unprotected and written, the device must
    # be restarted (the simulator is power-cycled when the tool says so), and the cycle then
    # programs it.
    make_image prog Image2100 --kind 5 --version 1.05 --options 00010203040506
    make_image old Image2100 --kind 5 --version 1.00 --seed 9 --options 55010203040506
    pack_tool prog
    start_sim --kind 5 --layout Image2100 --flash-from "$WORK/old.bin" --protected
    run_tool_power_cycling "Programming must restart" "$WORK/link" FULLAUTO
    expect_output "protected"
    expect_output "written"
    expect_code 6
    expect_flash prog
    ;;

  blank-check-retry)
    make_image prog Image8000 --kind 1 --version 1.05
    pack_tool prog
    start_sim --kind 1 --layout Image8000 --faults "nak-at=blank:1"
    run_tool "$WORK/link" FULLAUTO
    expect_code 6
    [ "$(grep -c "^Blank checking" "$WORK/isp.out")" = 2 ] || fail "no second blank check"
    expect_flash prog
    ;;

  default-settings)
    make_image prog Image1E000 --kind 27 --version 1.09
    pack_tool prog
    start_sim --kind 27 --layout Image1E000 --loader 1.06
    run_tool "$WORK/link" FULLAUTODEFAULT
    expect_code 6
    expect_output "Restoring default settings"
    expect_flash prog
    ;;

  module-update)
    make_image prog Image1E000 --kind 40 --version 1.05
    pack_tool prog
    start_sim --kind 40 --layout Image1E000 --loader 1.08
    run_tool "$WORK/link" FULLAUTO
    expect_code 6
    expect_output "program successfully updated"
    [ "$(grep -c "^Restarting" "$WORK/isp.out")" = 2 ] || fail "module and program not both written"
    expect_flash prog
    ;;

  several-programs)
    # Three programs for different kinds; only the third one's entry is answered.
    make_image third Image10000 --kind 9 --version 1.05
    make_image second Image8000 --kind 13 --version 1.05 --seed 2
    make_image first Image8000 --kind 1 --version 1.05 --seed 3
    pack_tool third second first
    start_sim --kind 9 --layout Image10000 --loader 1.06
    run_tool "$WORK/link" FULLAUTO
    expect_code 6
    [ "$(grep -c "^Starting ISP mode" "$WORK/isp.out")" = 3 ] || fail "not three entries"
    expect_flash third
    ;;

  missing-port)
    make_image prog Image8000 --kind 1 --version 1.05
    pack_tool prog
    run_tool "$WORK/no-such-port" FULLAUTO
    expect_code 2
    expect_no_output "Starting ISP mode"
    ;;

  nothing-carried)
    pack_tool
    run_tool "$WORK/no-such-port" FULLAUTO
    expect_code 1
    "$WORK/tool" --list >"$WORK/isp.out" 2>&1
    CODE=$?
    expect_code 1
    expect_output "carries no programs"
    expect_no_output "block length"
    "$BIN/isp-pack" list "$WORK/tool" >"$WORK/isp.out" 2>&1
    CODE=$?
    expect_code 0
    expect_output "carries no programs (no chain is appended to it)"
    expect_no_output "block length"
    # A program that names no kind is listed as such, not as an empty line.
    make_image nokind Image8000 --kind 0
    pack_tool nokind
    "$WORK/tool" --list >"$WORK/isp.out" 2>&1
    CODE=$?
    expect_code 0
    expect_output " 1: (names no hardware kind; one is asked for when it is loaded)"
    ;;

  damaged-chain)
    # Program 2 of three does not decode: the list stops before it and says so.
    make_image a Image8000 --kind 1 --version 1.05
    make_image b Image8000 --kind 1 --version 1.06 --seed 2
    make_image c Image8000 --kind 1 --version 1.07 --seed 3
    pack_tool a b c
    python3 -c 'import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
data[len(data) - 2 * (0x8004 + 4) + 10] ^= 0xFF
open(path, "wb").write(data)' "$WORK/tool" || fail "damaging the chain"
    "$WORK/tool" --list >"$WORK/isp.out" 2>&1
    CODE=$?
    expect_code 1
    expect_output " 1: "
    expect_no_output " 2: "
    expect_output "the programs carried by this file are damaged (program 2 does not decode"
    "$BIN/isp-pack" list "$WORK/tool" >"$WORK/isp.out" 2>&1
    CODE=$?
    expect_code 1
    expect_output "program 2 does not decode"
    # Cut short at its end: damage, not an empty tool, for the tool and the packer alike.
    pack_tool a b c
    truncate -s -7 "$WORK/tool"
    "$WORK/tool" --list >"$WORK/isp.out" 2>&1
    CODE=$?
    expect_code 1
    expect_output "the programs carried by this file are damaged (the file does not end where"
    expect_no_output "carries no programs"
    "$BIN/isp-pack" list "$WORK/tool" >"$WORK/isp.out" 2>&1
    CODE=$?
    expect_code 1
    expect_output "cut short"
    ;;

  silent-device)
    # Nobody answers: FULLAUTO still ends, with 3, well within the time-out of run_tool.
    make_image prog Image8000 --kind 1 --version 1.05
    pack_tool prog
    start_sim --kind 1 --layout Image8000 --faults "silent-after=entry:0"
    run_tool "$WORK/link" FULLAUTO
    expect_code 3
    ;;

  interactive-silent | interactive-unplugged)
    # At a terminal, without an automatic mode: the run still says why the action ended, and
    # a port gone mid-programming is said without asking to try again first.
    make_image prog Image8000 --kind 1 --version 1.05
    pack_tool prog
    if [ "$CASE" = interactive-silent ]; then
      start_sim --kind 1 --layout Image8000 --loader 1.05 --faults "silent-after=entry:0"
      why="Gave up: no answer from the device"
      code=3
    else
      start_sim --kind 1 --layout Image8000 --loader 1.05 --faults "unplug-at=program:2"
      why="Gave up: the port disappeared"
      code=4
    fi
    run_on_terminal 120 "$WORK/link"
    expect_code "$code"
    expect_output "$why"
    expect_output "q to quit"
    expect_no_output "Error - try again"
    # Said before the offer to program again, not after.
    [ "$(grep -nF -- "$why" "$WORK/isp.out" | head -1 | cut -d: -f1)" -lt \
      "$(grep -nF -- "q to quit" "$WORK/isp.out" | head -1 | cut -d: -f1)" ] ||
      fail "the reason comes after the offer to program again"
    ;;

  check)
    # --check stops before anything is erased: a device holding another program would be
    # updated (0), one holding this program is up to date (5); the flash stays as it was.
    # --program 2 picks the second of two carried programs without a dialog.
    make_image prog Image8000 --kind 1 --version 1.05
    make_image old Image8000 --kind 1 --version 1.00 --seed 2
    make_image other Image10000 --kind 9 --version 1.05 --seed 3
    pack_tool prog other
    start_sim --kind 1 --layout Image8000 --flash-from "$WORK/old.bin"
    run_tool --check --program 2 "$WORK/link" FULLAUTO
    expect_code 0
    expect_output "Check: an update would erase the device"
    expect_no_output "Erasing"
    expect_flash old
    start_sim --kind 1 --layout Image8000 --flash-from "$WORK/prog.bin"
    run_tool --check --program 2 "$WORK/link"
    expect_code 5
    expect_output "the same"
    expect_no_output "Erasing"
    expect_flash prog
    ;;

  log)
    # --log: the console lines and the bytes both ways, each with its time; a second run adds
    # to the file.
    make_image prog Image8000 --kind 1 --version 1.05
    pack_tool prog
    start_sim --kind 1 --layout Image8000 --flash-from "$WORK/prog.bin"
    echo "earlier run" >"$WORK/run.log"
    run_tool --log "$WORK/run.log" "$WORK/link" FULLAUTO
    expect_code 5
    LOG="$WORK/run.log"
    head -n 1 "$LOG" | grep -qx "earlier run" || fail "the log was not added to"
    grep -qE '^ +[0-9]+\.[0-9]{3}  isp [0-9.]+ .*--log ' "$LOG" || fail "no command line in the log"
    grep -qE '^ +0\.[0-9]{3}  log started 20[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC' \
      "$LOG" || fail "the log does not say when it started"
    grep -qE '^ +[0-9]+\.[0-9]{3}  open .*/link 115200 bit/s N: ok$' "$LOG" || fail "no open"
    grep -qE '^ +[0-9]+\.[0-9]{3}  tx( [0-9A-F]{2})+$' "$LOG" || fail "no bytes sent"
    grep -qE '^ +[0-9]+\.[0-9]{3}  rx( [0-9A-F]{2})+$' "$LOG" || fail "no bytes received"
    grep -qE '^ +[0-9]+\.[0-9]{3}  Starting ISP mode +ok$' "$LOG" || fail "no stage line"
    grep -qE '^ +[0-9]+\.[0-9]{3}  Line: [0-9]+ records, 0 damaged ' "$LOG" || fail "no line quality"
    grep -qE '^ +[0-9]+\.[0-9]{3}  Exit code 5$' "$LOG" || fail "no exit code"
    ;;

  port-in-use)
    # A second tool on a port the first holds is told so, with code 2.
    make_image prog Image8000 --kind 1 --version 1.05
    pack_tool prog
    start_sim --kind 1 --layout Image8000 --faults "silent-after=entry:0"
    timeout 60 "$WORK/tool" --console "$WORK/link" FULLAUTO </dev/null >"$WORK/first.out" 2>&1 &
    FIRST=$!
    for _ in $(seq 1 50); do
      grep -q "Starting ISP mode" "$WORK/first.out" 2>/dev/null && break
      sleep 0.1
    done
    run_tool "$WORK/link" FULLAUTO
    kill "$FIRST" 2>/dev/null
    wait "$FIRST" 2>/dev/null
    expect_code 2
    expect_output "cannot open $WORK/link: in use by another program"
    ;;

  kind-rows)
    # What the tool knows of a kind, for a support call: as text and as one JSON object; an
    # undefined kind is a bad command line that names the defined ones.
    "$BIN/isp" --kind 99 >"$WORK/isp.out" 2>&1
    CODE=$?
    expect_code 0
    expect_output "Hardware kind 99: Wireless Ethernet/GSM module 99"
    expect_output "  procedure               relay"
    expect_output "  entry string            \"RELAY-MOD99-ISP!\" (16 bytes)"
    expect_output "  relay channel           2"
    expect_output "    steps                 speed 115200 bit/s, speed word 0x9A0E, parity N"
    "$BIN/isp" --kind 3 --json >"$WORK/isp.out" 2>&1
    CODE=$?
    expect_code 0
    expect_output '{"kind":3,"name":"Trunking card 3",'
    expect_output '"procedure":"speed stepping","parameters":{"firstSpeed":19200,"lastSpeed":1200,"answerSpeed":28800,"speedWord":"0xFFF3"}'
    python3 -c 'import json,sys
lines = open(sys.argv[1]).read().splitlines()
assert len(lines) == 1, lines
row = json.loads(lines[0])
assert row["entryString"] == "TRUNK-CARD3-ISP!", row["entryString"]
assert row["speedIncrease"] is None and row["relayChannel"] == 0' "$WORK/isp.out" ||
      fail "--kind 3 --json is not the one JSON object of kind 3"
    "$BIN/isp" --kind 43 >"$WORK/isp.out" 2>&1
    CODE=$?
    expect_code 1
    expect_output "isp: no hardware kind 43; the kinds are 1 to 37, 40 to 42, 44 to 103, 254 and 255 (isp --list shows the kinds of the carried programs). Nothing was run."
    "$BIN/isp" --kind x >"$WORK/isp.out" 2>&1
    CODE=$?
    expect_code 1
    expect_output "a hardware kind number"
    ;;

  json-output)
    make_image prog Image8000 --kind 1 --version 1.05
    pack_tool prog
    start_sim --kind 1 --layout Image8000
    run_tool --json "$WORK/link" FULLAUTO
    expect_code 6
    expect_output "{\"event\":\"line\",\"port\":\"$WORK/link\",\"text\":\"Starting ISP mode\"}"
    expect_output "{\"event\":\"exit\",\"port\":\"$WORK/link\",\"stage\":\"Restarting\",\"reason\":\"completed\",\"line\":{\"records_sent\":506,\"records_damaged\":0,\"sendings_repeated\":0,\"replies_damaged\":0,\"bytes_lost\":0,\"bytes_garbled\":0,\"resyncs\":0,\"cause\":false},\"record\":1,\"code\":6}"
    expect_output '"stage":"Programming","percent":'
    expect_no_output ' ",'  # no text padded for the panel
    python3 -c 'import json,sys
for line in open(sys.argv[1]):
    json.loads(line)' "$WORK/isp.out" || fail "a line is not JSON"
    ;;

  damaged-tool-files)
    # Forty copies of a packed tool whose chain is cut short, whose trailers point anywhere or
    # whose blocks are damaged: listing them and running them unattended ends in time with
    # an exit code, never a crash.
    make_image second Image2100 --kind 5 --version 1.01 --seed 4
    make_image first Image2100 --kind 5 --version 1.02
    pack_tool second first
    python3 - "$BIN/isp" "$WORK/tool" "$WORK" <<'PY' || fail "damaged copies not made"
import os, random, sys
carrier = os.path.getsize(sys.argv[1])
tool = open(sys.argv[2], "rb").read()
chain = len(tool) - carrier
rng = random.Random(40)
copies = []
for i in range(10):  # cut short anywhere in the chain
    copies.append(tool[:carrier + rng.randrange(0, chain)])
for i in range(10):  # the last trailer points anywhere
    copies.append(tool[:-4] + rng.randbytes(4))
for i in range(5):  # a trailer inside the chain points anywhere
    at = carrier + 4 + rng.randrange(0, chain - 8)
    copies.append(tool[:at] + rng.randbytes(4) + tool[at + 4:])
for i in range(10):  # bytes of the blocks damaged
    data = bytearray(tool)
    for _ in range(16):
        data[carrier + rng.randrange(0, chain)] ^= 1 << rng.randrange(8)
    copies.append(bytes(data))
for i in range(5):  # garbage after the chain
    copies.append(tool + rng.randbytes(rng.choice([1, 3, 4, 5, 4096])))
for i, data in enumerate(copies):
    path = os.path.join(sys.argv[3], "damaged%02d" % i)
    open(path, "wb").write(data)
    os.chmod(path, 0o755)
PY
    for copy in "$WORK"/damaged*; do
      timeout 30 "$copy" --list >"$WORK/isp.out" 2>"$WORK/isp.err"
      CODE=$?
      [ "$CODE" -le 1 ] || fail "$(basename "$copy") --list ended with $CODE"
      timeout 60 "$copy" --console "$WORK/no-such-port" FULLAUTO </dev/null \
        >"$WORK/isp.out" 2>"$WORK/isp.err"
      CODE=$?
      [ "$CODE" -le 2 ] || fail "$(basename "$copy") ended with $CODE"
      timeout 30 "$BIN/isp-pack" list "$copy" >"$WORK/pack.log" 2>&1
      CODE=$?
      [ "$CODE" -le 2 ] || fail "isp-pack list $(basename "$copy") ended with $CODE"
    done
    ;;

  packer-unwritable-output)
    # The packer cannot write its output: it says so, and the tool file and the folder are as
    # they were.
    make_image prog Image2100 --kind 5 --version 1.05
    pack_tool prog
    : >"$WORK/afile"
    before=$(sha256sum <"$WORK/tool")
    listing=$(ls "$WORK")
    for command in "add $WORK/tool $WORK/prog.bin -o $WORK/afile/out" \
                   "strip $WORK/tool -o $WORK/afile/out" \
                   "extract $WORK/tool 1 -o $WORK/afile/out.bin" \
                   "add $WORK/tool $WORK/prog.bin $WORK/missing.bin"; do
      # shellcheck disable=SC2086
      "$BIN/isp-pack" $command >"$WORK/pack.log" 2>&1
      CODE=$?
      [ "$CODE" -ne 0 ] || fail "isp-pack $command succeeded"
      [ "$CODE" -lt 124 ] || fail "isp-pack $command ended with $CODE"
      grep -qE "afile|missing" "$WORK/pack.log" || fail "isp-pack $command: $(cat "$WORK/pack.log")"
      [ "$(sha256sum <"$WORK/tool")" = "$before" ] || fail "isp-pack $command changed the tool"
      [ "$(ls "$WORK" | grep -v pack.log)" = "$(echo "$listing" | grep -v pack.log)" ] ||
        fail "isp-pack $command left files behind: $(ls "$WORK")"
    done
    ;;

  port-vanishes)
    # The port is there when the run is set up and gone when the tool opens it, or goes while
    # the tool starts: every run ends in time with 2 or 3, and nothing crashes.
    make_image prog Image8000 --kind 1 --version 1.05
    pack_tool prog
    start_sim --kind 1 --layout Image8000 --loader 1.05
    stop_sim
    run_tool "$WORK/link" FULLAUTO
    expect_code 2
    for delay in 0 0.01 0.02 0.05 0.1 0.2; do
      start_sim --kind 1 --layout Image8000 --loader 1.05 --faults "silent-after=entry:0"
      timeout 60 "$WORK/tool" --console "$WORK/link" FULLAUTO </dev/null >"$WORK/isp.out" \
        2>"$WORK/isp.err" &
      tool=$!
      sleep "$delay"
      stop_sim
      wait "$tool"
      CODE=$?
      [ "$CODE" = 2 ] || [ "$CODE" = 3 ] || fail "port gone after $delay s: exit code $CODE"
    done
    ;;

  # Wireless, relay and USB boards with wire timing: one kind per entry procedure updates a
  # blank board; a silent one ends with 3 within the bound of its first wait.
  keyexchange-51)
    # Nobody is told to act: the simulated person switches the board off and on, and its
    # loader agrees a key with the tool before it answers.
    make_image prog Image2100 --kind 51 --version 1.05
    pack_tool prog
    start_sim --kind 51 --layout Image2100 --wire-timing
    run_tool "$WORK/link" FULLAUTO
    expect_code 6
    expect_output "Power off and next power on the device"
    expect_flash prog
    ;;
  person-*)
    # Boards whose entry opens the port and waits without a word: only the tool's open tells
    # the simulated person that it is time to switch the board off and on.
    kind=${CASE#person-}
    make_image prog Image2100 --kind "$kind" --version 1.05
    pack_tool prog
    start_sim --kind "$kind" --layout Image2100 --wire-timing
    run_tool "$WORK/link" FULLAUTO
    expect_code 6
    expect_flash prog
    ;;
  keyexchange-63-silent)
    make_image prog Image2100 --kind 63 --version 1.05
    pack_tool prog
    start_sim --kind 63 --layout Image2100 --wire-timing --faults "silent-after=entry:0"
    run_timed 10 "$WORK/link" FULLAUTO
    expect_code 3
    ;;
  wireless-94)
    make_image prog Image2100 --kind 94 --version 1.05
    pack_tool prog
    start_sim --kind 94 --layout Image2100 --wire-timing
    run_tool "$WORK/link" FULLAUTO
    expect_code 6
    expect_flash prog
    ;;
  wireless-94-silent)
    # The board's announcement is awaited 6 s; nobody is at a terminal, so the entry is tried
    # three more times before the run gives up.
    make_image prog Image2100 --kind 94 --version 1.05
    pack_tool prog
    start_sim --kind 94 --layout Image2100 --wire-timing --faults "silent-after=entry:0"
    run_timed 40 "$WORK/link" FULLAUTO
    expect_code 3
    expect_output "Error - try again ? yes (automatic 3 of 3, no terminal)"
    expect_output "Gave up: no answer from the device"
    ;;
  relay-99)
    make_image prog Image2100 --kind 99 --version 1.05
    pack_tool prog
    start_sim --kind 99 --layout Image2100 --wire-timing
    run_tool "$WORK/link" FULLAUTO
    expect_code 6
    expect_flash prog
    ;;
  relay-99-silent)
    make_image prog Image2100 --kind 99 --version 1.05
    pack_tool prog
    start_sim --kind 99 --layout Image2100 --wire-timing --faults "silent-after=entry:0"
    run_timed 10 "$WORK/link" FULLAUTO
    expect_code 3
    ;;
  usb-87)
    # The board drops off the bus after its ready text: the link goes and comes back.
    make_image prog Image2100 --kind 87 --version 1.05
    pack_tool prog
    start_sim --kind 87 --layout Image2100 --wire-timing
    run_tool "$WORK/link" FULLAUTO
    expect_code 6
    expect_output "Unplug the USB cable"
    expect_output "Plug the USB cable"
    expect_flash prog
    ;;
  usb-87-silent)
    make_image prog Image2100 --kind 87 --version 1.05
    pack_tool prog
    start_sim --kind 87 --layout Image2100 --wire-timing --faults "silent-after=entry:0"
    run_timed 10 "$WORK/link" FULLAUTO
    expect_code 3
    ;;

  *) fail "no such case" ;;
esac
echo "PASS [$CASE]"
