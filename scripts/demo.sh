#!/usr/bin/env bash
# The demo of `make demo`: packs sample programs, made by the project's own generator, into a
# copy of the tool and shows what the copy carries; then a copy carrying one program updates a
# simulated blank device over a pseudo-terminal, unattended, and a second run finds it up to
# date. Called as: scripts/demo.sh BUILD_DIR
set -euo pipefail

build=${1:-build}
bin=$build/bin
pack=$bin/isp-pack
sim=$bin/isp-sim
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target isp isp-pack isp-sim
for program in isp isp-pack isp-sim; do
  if [ ! -x "$bin/$program" ]; then
    echo "demo: $bin/$program is not built" >&2
    exit 1
  fi
done

work=$build/demo
rm -rf "$work"
mkdir -p "$work"

step() { printf '\n== %s\n' "$*"; }

step "The carrier"
if [ -x "$bin/isp" ]; then
  carrier=$bin/isp
  echo "A copy of the tool, $carrier, carries the programs: $work/isp"
else
  carrier=$pack
  echo "The tool ($bin/isp) is not built yet. The chain works on any file, so a copy of"
  echo "isp-pack stands in for it: $work/isp"
fi
cp "$carrier" "$work/isp"
chmod u+w "$work/isp"

step "Four sample images, each with a valid header (isp-sim make-image)"
"$sim" make-image Image8000 -o "$work/keypad.bin" --kind 1 --version 1.05 \
  --date 2026-02-10 --description "LCD keypad, English" --language 1 --seed 11
"$sim" make-image Image8000 -o "$work/legacy.bin" --format 1 --version 1.02 --seed 12
"$sim" make-image Image2100 -o "$work/transmitter.bin" --format 3 --kind 89 --version 2.10 \
  --date 2026-03-01 --description "Transmitter module" --seed 13
"$sim" make-image Image80000 -o "$work/gprs.bin" --kind 100 --version 3.22 \
  --date 2026-03-20 --description "GPRS/Ethernet module" --language 255 --seed 14

step "Appending them to the copy (the last one named becomes program 1)"
"$pack" add "$work/isp" "$work/keypad.bin" "$work/legacy.bin" "$work/transmitter.bin" \
  "$work/gprs.bin"

step "What the copy carries (isp-pack list)"
"$pack" list "$work/isp"
echo "(Program 3 names no hardware kind: the tool asks for the device when it loads it;"
echo " the list, with nobody to ask, shows it without a caption.)"

step "Taking program 2 back out (isp-pack extract)"
"$pack" extract "$work/isp" 2 -o "$work/extracted.bin"
if cmp -s "$work/extracted.bin" "$work/transmitter.bin"; then
  echo "The extracted image equals transmitter.bin byte for byte."
else
  echo "demo: the extracted image differs from transmitter.bin" >&2
  exit 1
fi

step "Removing the chain again (isp-pack strip)"
"$pack" strip "$work/isp" -o "$work/isp-stripped"
if cmp -s "$work/isp-stripped" "$carrier"; then
  echo "The stripped copy equals $carrier byte for byte."
else
  echo "demo: the stripped copy differs from $carrier" >&2
  exit 1
fi

step "A copy of the tool carrying the keypad program only"
cp "$bin/isp" "$work/isp-keypad"
chmod u+w "$work/isp-keypad"
"$pack" add "$work/isp-keypad" "$work/keypad.bin"
"$work/isp-keypad" --list

step "The device simulator: a blank LCD keypad (kind 1) on a pseudo-terminal"
sim_pid=""
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}
trap stop_sim EXIT
start_sim() {
  "$sim" --link "$work/link" --kind 1 --layout Image8000 --flash "$work/flash.bin" \
    >"$work/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 100); do
    if grep -q "^isp-sim: ready on " "$work/sim.log"; then
      cat "$work/sim.log"
      return 0
    fi
    sleep 0.1
  done
  echo "demo: the simulator did not get ready" >&2
  cat "$work/sim.log" >&2
  exit 1
}
rm -f "$work/flash.bin"
start_sim

# run_tool: unattended, as a production line runs it; shows the output and the exit code.
run_tool() {
  echo "\$ isp-keypad --console $work/link FULLAUTO"
  set +e
  "$work/isp-keypad" --console "$work/link" FULLAUTO </dev/null
  code=$?
  set -e
  echo "(exit code $code)"
}

step "Updating it, unattended"
run_tool
stop_sim  # the simulator writes its flash file on the way out
if [ "$code" -eq 6 ] && cmp -s -n "$(stat -c %s "$work/keypad.bin")" "$work/keypad.bin" \
  "$work/flash.bin"; then
  echo "Exit code 6: updated and verified; the simulated flash equals keypad.bin."
else
  echo "demo: expected exit code 6 and the image in the flash" >&2
  exit 1
fi

step "The same device again"
start_sim
run_tool
stop_sim
if [ "$code" -ne 5 ]; then
  echo "demo: expected exit code 5 (the same)" >&2
  exit 1
fi
echo "Exit code 5: the device already holds the same program; nothing was written."

step "Done"
echo "The packed copies stay in $work for a closer look: $pack list $work/isp"
