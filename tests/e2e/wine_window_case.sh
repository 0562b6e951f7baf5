#!/usr/bin/env bash
# isp.exe's own window under Wine and Xvfb: the automatic run in the window, an update driven
# by clicks and keys, Escape while the device is waited for, the console and JSON output, the
# station, a folder named outside the code page and the start from Explorer.
#   wine_window_case.sh LINUX_BIN WINDOWS_BUILD PREFIX
# As wine_case.sh; PREFIX is a prefix of its own. Exit 0 passed, 1 failed, 77 skipped (no Wine,
# no Xvfb or xdotool, or a program is not built).
set -u

skip() {
  echo "SKIP: $*"
  exit 77
}

for tool in wine Xvfb xdotool; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done
[ -d "$1" ] || skip "$1 does not exist"
[ -d "$2" ] || skip "$2 does not exist: build the Windows programs with make windows"
BIN=$(cd "$1" && pwd)
WIN=$(cd "$2" && pwd)
for program in "$BIN/isp-pack" "$BIN/isp-sim"; do
  [ -x "$program" ] || skip "$program is not built"
done
for program in "$WIN/bin/isp.exe" "$WIN/test-bin/window_probe.exe"; do
  [ -f "$program" ] || skip "$program is not built (make windows)"
done

export WINEPREFIX=$3 WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WAYLAND_DISPLAY

WORK=$(mktemp -d "${TMPDIR:-/tmp}/isp-winwin.XXXXXX")
cd "$WORK" || exit 1
SIM_PIDS=()
XVFB_PID=""
TOOL_PID=""

cleanup() {
  stop_sims
  [ -n "$TOOL_PID" ] && kill "$TOOL_PID" 2>/dev/null
  wineserver -k >/dev/null 2>&1
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in isp.out isp.err probe.out; do
    [ -f "$WORK/$f" ] && { echo "--- $f"; cat "$WORK/$f"; }
  done
  for log in "$WORK"/sim*.log; do
    [ -f "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
  done
  exit 1
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# --- A display of our own: the window must not land on the developer's desktop.
for n in $(seq 71 99); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":$n"
  break
done
[ -n "$XVFB_PID" ] || skip "no free X display number"
for _ in $(seq 1 50); do
  xdotool getmouselocation >/dev/null 2>&1 && break
  sleep 0.1
done
xdotool getmouselocation >/dev/null 2>&1 || skip "Xvfb does not start here: $(tail -n 2 "$WORK/xvfb.log")"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wine wineboot --init >"$WORK/wineboot.log" 2>&1 ||
    skip "Wine cannot start here: $(tail -n 3 "$WORK/wineboot.log")"
  wineserver -w
fi
wine cmd /c exit 0 >/dev/null 2>&1 || skip "Wine cannot run 64-bit programs here"

# COM1 to COM3 are the simulators' links.
for i in 1 2 3; do
  wine reg add 'HKLM\Software\Wine\Ports' /v "COM$i" /t REG_SZ /d "$WORK/link$i" /f >/dev/null ||
    fail "cannot map COM$i in the Wine registry"
done
wineserver -k >/dev/null 2>&1
wineserver -w
wineserver -p >/dev/null 2>&1

# start_sim N [OPTIONS...]: a blank device of kind 1 on COMN.
start_sim() {
  local n=$1
  shift
  rm -f "$WORK/flash$n.bin"
  "$BIN/isp-sim" --link "$WORK/link$n" --flash "$WORK/flash$n.bin" --kind 1 --layout Image8000 \
    --loader 1.05 "$@" >"$WORK/sim$n.log" 2>&1 &
  SIM_PIDS+=($!)
  for _ in $(seq 1 100); do
    grep -q "^isp-sim: ready on " "$WORK/sim$n.log" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "simulator $n did not get ready"
}

stop_sims() {
  for pid in "${SIM_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${SIM_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  SIM_PIDS=()
}

probe() { timeout 60 wine "$WIN/test-bin/window_probe.exe" "$@" 2>/dev/null | tr -d '\r'; }

# start_tool ARGS...: isp.exe in the background, as a double-click or a shortcut would start it.
start_tool() {
  timeout 240 wine "$WORK/tool.exe" "$@" </dev/null >"$WORK/isp.out" 2>"$WORK/isp.err" &
  TOOL_PID=$!
}

# end_tool: waits for isp.exe; CODE is its exit code.
end_tool() {
  wait "$TOOL_PID"
  CODE=$?
  TOOL_PID=""
  [ "$CODE" -ne 124 ] || fail "isp.exe did not end within 240 s"
}

# wait_panel TEXT SECONDS: until the status panel shows TEXT; answers Yes to every question
# on the way (Return takes the message box's default button).
wait_panel() {
  local until=$(($(now_ms) + $2 * 1000))
  while [ "$(now_ms)" -lt "$until" ]; do
    probe main 5 >"$WORK/probe.out"
    grep -qF -- "$1" "$WORK/probe.out" && return 0
    [ "$3" = answer ] && probe windows | grep -q "^window #32770|" && xdotool key Return
    sleep 0.5
  done
  fail "the panel did not show \"$1\" within $2 s"
}

# click X Y: a click at a point of the main window's client area.
click() {
  local ox oy
  read -r ox oy < <(probe main 20 | sed -n 's/^origin //p')
  [ -n "$ox" ] || fail "no main window to click"
  xdotool mousemove $((ox + $1)) $((oy + $2)) click 1
}

"$BIN/isp-sim" make-image Image8000 --kind 1 --version 1.05 -o "$WORK/prog.bin" >/dev/null 2>&1 ||
  fail "make-image"
cp "$WIN/bin/isp.exe" "$WORK/tool.exe" && "$BIN/isp-pack" add "$WORK/tool.exe" "$WORK/prog.bin" \
  >/dev/null || fail "isp-pack"
start=$(now_ms)

# --- The icons are "DATA" resources found whatever the case of their names.
probe resource "$WORK/tool.exe" ia_prog Ii_Stop II_OPEN IA_NOTHING >"$WORK/probe.out"
for expected in "ia_prog yes" "Ii_Stop yes" "II_OPEN yes" "IA_NOTHING no"; do
  grep -qx "resource $expected" "$WORK/probe.out" || fail "resource: expected $expected"
done

# --- FULLAUTO without --console: the window, disabled, updates the device and ends with 6.
# The prefix is kept between runs; its records are not.
rm -rf "$(echo "$WINEPREFIX"/drive_c/users/*/AppData/Local)/isp"
start_sim 1
start_tool 1 FULLAUTO
probe main 60 >"$WORK/probe.out"
grep -q "^title ISP" "$WORK/probe.out" || fail "no window titled ISP"
grep -qx "client 656x292" "$WORK/probe.out" || fail "the client area is not 656 x 292"
grep -qx "enabled no" "$WORK/probe.out" || fail "the window takes input during an automatic run"
end_tool
stop_sims
[ "$CODE" = 6 ] || fail "window FULLAUTO: exit code $CODE, expected 6"
cmp -s -n 32768 "$WORK/prog.bin" "$WORK/flash1.bin" || fail "the flash differs from the program"
# The window wrote its record, as the console does.
timeout 120 wine "$WORK/tool.exe" --records --csv </dev/null >"$WORK/isp.out" 2>"$WORK/isp.err"
tr -d '\r' <"$WORK/isp.out" >"$WORK/records.csv"
if grep -qF "keeps no record" "$WORK/isp.err"; then
  echo "NOTE: this isp.exe is built without the record (scripts/fetch-sqlite.sh); not tried"
else
  [ "$(wc -l <"$WORK/records.csv")" = 2 ] || {
    cat "$WORK/records.csv" "$WORK/isp.err" >&2
    fail "the window's run: expected a heading and one record"
  }
  grep -qE '^1,.*,COM1,LCD keypad 1 v1.05.*,ended,6,' "$WORK/records.csv" ||
    fail "the window's record is not the update on COM1"
fi

# --- By hand: Program (Ctrl+P), COM1 in the port dialog, Yes to every question.
start_sim 1
start_tool
probe main 60 >"$WORK/probe.out" || fail "no window"
click 63 23
dialog=""
for _ in $(seq 1 40); do
  probe windows | grep -q "|Choose port$" && { dialog=yes; break; }
  sleep 0.5
done
[ -n "$dialog" ] || fail "no port dialog within 20 s of a click on Program"
xdotool key 1 Return
wait_panel "program successfully updated" 120 answer
probe windows >"$WORK/probe.out"
xdotool key alt+F4
probe gone 20 >/dev/null || wine "$WIN/test-bin/window_probe.exe" windows
end_tool
stop_sims
[ "$CODE" = 6 ] || fail "by hand: exit code $CODE, expected 6"

# --- Escape while the device is waited for ends the cycle: Stop goes off, Program comes back
# on, and the window, no longer busy, can be closed.
start_sim 1 --faults "silent-after=entry:0" --unplug-ms 600000
start_tool 1
wait_panel "Starting ISP mode" 60 no
grep -qx "buttons off off on" "$WORK/probe.out" || fail "Stop is not the one button on while waiting"
click 300 120
xdotool key Escape
stopped=""
for _ in $(seq 1 20); do
  probe main 5 >"$WORK/probe.out"
  grep -qx "buttons off on off" "$WORK/probe.out" && { stopped=yes; break; }
  sleep 0.5
done
[ -n "$stopped" ] || fail "Escape did not end the wait for the device"
xdotool key alt+F4
probe gone 20 >/dev/null || fail "the window did not close after the cycle ended"
end_tool
stop_sims
[ "$CODE" = 3 ] || fail "Escape: exit code $CODE, expected 3"

# --- A click on Stop while the device is waited for: timed from the click to the end of the
# cycle (Stop off, Program on). The waits serve the window at least every 50 ms; the bound
# leaves room for Wine's own delivery on a loaded machine (the suite runs two tests at once),
# while a wait that did not serve the window would take the whole wait's seconds.
start_sim 1 --faults "silent-after=entry:0" --unplug-ms 600000
start_tool 1
wait_panel "Starting ISP mode" 60 no
grep -qx "buttons off off on" "$WORK/probe.out" || fail "Stop is not on while waiting"
probe stop >"$WORK/probe.out"
took=$(sed -n 's/^stopped after \([0-9]*\) ms$/\1/p' "$WORK/probe.out")
[ -n "$took" ] || fail "Stop could not be clicked"
echo "Stop ended the cycle after $took ms"
[ "$took" -le 1000 ] || fail "Stop took $took ms to end the cycle; the waits serve the window every 50 ms"
click 300 120
xdotool key alt+F4
end_tool
stop_sims

# --- --console and --json print to the pipe and end with 6; no window.
for mode in --console --json; do
  start_sim 1
  timeout 240 wine "$WORK/tool.exe" "$mode" 1 FULLAUTO </dev/null >"$WORK/isp.out" 2>"$WORK/isp.err"
  CODE=$?
  stop_sims
  [ "$CODE" = 6 ] || fail "$mode: exit code $CODE, expected 6"
  grep -q "program successfully updated" "$WORK/isp.out" || fail "$mode: nothing on the pipe"
done

# --- The station: three devices, the second one silent: 6, 3, 6 and the process ends with 3.
start_sim 1
start_sim 2 --faults "silent-after=entry:0" --unplug-ms 600000
start_sim 3
timeout 240 wine "$WORK/tool.exe" --gang 1,2,3 FULLAUTO </dev/null >"$WORK/isp.out" 2>"$WORK/isp.err"
CODE=$?
stop_sims
tr -d '\r' <"$WORK/isp.out" >"$WORK/gang.out"
[ "$CODE" = 3 ] || fail "--gang: exit code $CODE, expected 3"
for expected in "1 6" "2 3" "3 6"; do
  grep -qE "^${expected% *} +${expected#* } " "$WORK/gang.out" || fail "--gang: port ${expected% *} not ${expected#* }"
done

# --- A folder named outside any code page: the tool still reads the programs it carries.
mkdir -p "$WORK/Prüfstand 日本"
cp "$WORK/tool.exe" "$WORK/Prüfstand 日本/isp.exe"
timeout 240 wine "$WORK/Prüfstand 日本/isp.exe" --list </dev/null >"$WORK/isp.out" 2>"$WORK/isp.err"
CODE=$?
[ "$CODE" = 0 ] || fail "--list in a non-ASCII folder: exit code $CODE"
grep -q " 1: LCD keypad 1 v1.05" "$WORK/isp.out" || fail "--list in a non-ASCII folder"

# --- Started as Explorer starts it (a console of its own): the console is let go.
timeout 240 wine start /wait /unix "$WORK/tool.exe" </dev/null >/dev/null 2>&1 &
TOOL_PID=$!
probe console 60 >"$WORK/probe.out"
grep -qx "console no" "$WORK/probe.out" || fail "the window kept a console of its own"
click 300 120
xdotool key alt+F4
end_tool
[ "$CODE" = 0 ] || fail "closed without programming: exit code $CODE, expected 0"

echo "passed in $((($(now_ms) - start) / 1000)) s (after the prefix was ready)"
