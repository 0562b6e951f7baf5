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
  timeout 240 "$WORK/tool" --console "$@" </dev/null >"$WORK/isp.out" 2>&1
  CODE=$?
  [ "$CODE" -ne 124 ] || fail "isp did not end within 240 s"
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

# A kind whose entry procedure suits each layout in the simulator.
kind_for_layout() {
  case $1 in
    Image7000 | ImageE000) echo 12 ;;
    Image8000 | Image10000) echo 1 ;;
    Image80000) echo 40 ;;
    Image1E000) echo 44 ;;
    Image6300 | ImageE700) echo 56 ;;
    ImageD680 | Image3FF00) echo 67 ;;
    Image81F00) echo 61 ;;
    Image2100 | Image8820 | Image21840) echo 89 ;;
    *) echo 1 ;;
  esac
}

case_update() {
  local layout=$1 kind
  kind=$(kind_for_layout "$layout")
  make_image prog "$layout" --kind "$kind" --version 1.05
  pack_tool prog
  start_sim --kind "$kind" --layout "$layout"
  run_tool "$WORK/link" FULLAUTO
  expect_code 6
  expect_output "program successfully updated"
  expect_flash prog
  # The same program again: nothing is written.
  start_sim --kind "$kind" --layout "$layout" --flash-from "$WORK/flash.bin"
  run_tool "$WORK/link" fullauto
  expect_code 5
  expect_output "the same"
}

case "$CASE" in
  update-*) case_update "${CASE#update-}" ;;

  older-file)
    # The device holds 1.07, the tool carries 1.05: the warning is asked; nobody is at a
    # terminal, so it counts as No.
    make_image old Image8000 --kind 1 --version 1.05
    make_image new Image8000 --kind 1 --version 1.07 --seed 2
    pack_tool old
    start_sim --kind 1 --layout Image8000 --flash-from "$WORK/new.bin"
    run_tool "$WORK/link" FULLAUTO
    expect_code 3
    expect_output "File version is older than device version."
    expect_flash new
    ;;

  versions-conflict)
    make_image prog Image8000 --kind 1 --version 1.05
    make_image other Image8000 --kind 2 --version 1.05
    pack_tool prog
    start_sim --kind 1 --layout Image8000 --flash-from "$WORK/other.bin"
    run_tool "$WORK/link" FULLAUTO
    expect_code 3
    expect_output "Versions conflict !!!"
    expect_flash other
    ;;

  language-conflict)
    make_image prog Image8000 --kind 1 --version 1.06 --language 1
    make_image device Image8000 --kind 1 --version 1.05 --language 2 --seed 2
    pack_tool prog
    start_sim --kind 1 --layout Image8000 --flash-from "$WORK/device.bin"
    run_tool "$WORK/link" FULLAUTO
    expect_code 4
    expect_flash device
    ;;

  old-loader)
    make_image prog Image8000 --kind 1 --version 1.05
    pack_tool prog
    start_sim --kind 1 --layout Image8000 --loader old
    run_tool "$WORK/link" FULLAUTO
    expect_output "unknown"
    ;;

  option-bytes-protected)
    make_image prog Image2100 --kind 89 --version 1.05
    pack_tool prog
    start_sim --kind 89 --layout Image2100 --protected
    run_tool "$WORK/link" FULLAUTO
    expect_code 6
    expect_output "protected"
    expect_output "written"
    expect_flash prog
    ;;

  blank-check-retry)
    make_image prog Image8000 --kind 1 --version 1.05
    pack_tool prog
    start_sim --kind 1 --layout Image8000 --faults "nak-at=blank:1"
    run_tool "$WORK/link" FULLAUTO
    expect_code 6
    expect_flash prog
    ;;

  verify-failure)
    make_image prog Image8000 --kind 1 --version 1.05
    pack_tool prog
    start_sim --kind 1 --layout Image8000 --faults "silent-after=verify:1"
    run_tool "$WORK/link" FULLAUTO
    expect_code 4
    ;;

  default-settings)
    make_image prog Image8000 --kind 27 --version 2.09
    pack_tool prog
    start_sim --kind 27 --layout Image8000
    run_tool "$WORK/link" FULLAUTODEFAULT
    expect_code 6
    expect_output "default settings"
    expect_flash prog
    ;;

  module-update)
    make_image prog Image80000 --kind 40 --version 1.05
    pack_tool prog
    start_sim --kind 40 --layout Image80000 --loader 1.08
    run_tool "$WORK/link" FULLAUTO
    expect_code 6
    expect_output "ISP module"
    ;;

  several-programs)
    # Three programs for different kinds; only the third one's entry is answered.
    make_image third Image8000 --kind 1 --version 1.05
    make_image second Image8000 --kind 2 --version 1.05 --seed 2
    make_image first Image8000 --kind 7 --version 1.05 --seed 3
    pack_tool third second first
    start_sim --kind 1 --layout Image8000
    run_tool "$WORK/link" FULLAUTO
    expect_code 6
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
    ;;

  silent-device)
    # Nobody answers: FULLAUTO still ends, with 3, well within the time-out of run_tool.
    make_image prog Image8000 --kind 1 --version 1.05
    pack_tool prog
    start_sim --kind 1 --layout Image8000 --faults "silent-after=entry:0"
    run_tool "$WORK/link" FULLAUTO
    expect_code 3
    ;;

  json-output)
    make_image prog Image8000 --kind 1 --version 1.05
    pack_tool prog
    start_sim --kind 1 --layout Image8000
    run_tool --json "$WORK/link" FULLAUTO
    expect_code 6
    expect_output '{"event":"line","text":"Starting ISP mode"}'
    expect_output '{"event":"exit","code":6}'
    python3 -c 'import json,sys
for line in open(sys.argv[1]):
    json.loads(line)' "$WORK/isp.out" || fail "a line is not JSON"
    ;;

  *) fail "no such case" ;;
esac
echo "PASS [$CASE]"
