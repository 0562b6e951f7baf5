#!/usr/bin/env bash
# The Windows programs under Wine: isp.exe updates the simulated device through COM1, which
# Wine maps to the simulator's pseudo-terminal; isp-pack.exe builds the chain it carries.
#   wine_case.sh LINUX_BIN WINDOWS_BUILD PREFIX
# LINUX_BIN holds isp-pack and isp-sim of the native build; WINDOWS_BUILD is the cross build
# (bin/isp.exe, bin/isp-pack.exe, test-bin/port_probe.exe); PREFIX is the Wine prefix, made
# on first use. Exit 0 passed, 1 failed, 77 skipped (no Wine, or a program is not built).
set -u

skip() {
  echo "SKIP: $*"
  exit 77
}

command -v wine >/dev/null 2>&1 || skip "wine is not installed (scripts/install-deps.sh installs it)"
[ -d "$1" ] || skip "$1 does not exist"
[ -d "$2" ] || skip "$2 does not exist: build the Windows programs with make windows"
BIN=$(cd "$1" && pwd)
WIN=$(cd "$2" && pwd)
for program in "$BIN/isp-pack" "$BIN/isp-sim"; do
  [ -x "$program" ] || skip "$program is not built"
done
for program in "$WIN/bin/isp.exe" "$WIN/bin/isp-pack.exe" "$WIN/test-bin/port_probe.exe"; do
  [ -f "$program" ] || skip "$program is not built (make windows)"
done

export WINEPREFIX=$3 WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko download prompts, no menu entries; the programs need no display.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

WORK=$(mktemp -d "${TMPDIR:-/tmp}/isp-wine.XXXXXX")
cd "$WORK" || exit 1
SIM_PID=""
CODE=""

cleanup() {
  stop_sim
  wineserver -k >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  [ -z "$CODE" ] || echo "(the last program under Wine ended with $CODE)"
  for f in isp.out isp.err; do
    [ -f "$WORK/$f" ] && { echo "--- $f"; cat "$WORK/$f"; }
  done
  [ -f "$WORK/sim.log" ] && { echo "--- simulator log"; tail -n 40 "$WORK/sim.log"; }
  exit 1
}

seconds_since() {
  echo "$(($(date +%s%N) / 1000000 - $1))" | awk '{printf "%.1f", $1 / 1000}'
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Windows programs write CR LF; the checks compare lines.
run_wine() {
  timeout 240 wine "$@" </dev/null >"$WORK/isp.out.crlf" 2>"$WORK/isp.err"
  CODE=$?
  tr -d '\r' <"$WORK/isp.out.crlf" >"$WORK/isp.out"
  [ "$CODE" -ne 124 ] || fail "wine $* did not end within 240 s"
}

expect_code() { [ "$CODE" = "$1" ] || fail "exit code $CODE, expected $1"; }
expect_output() { grep -qF -- "$1" "$WORK/isp.out" || fail "no \"$1\" in the output"; }

start_sim() {
  "$BIN/isp-sim" --link "$WORK/link" --flash "$WORK/flash.bin" "$@" >"$WORK/sim.log" 2>&1 &
  SIM_PID=$!
  for _ in $(seq 1 100); do
    grep -q "^isp-sim: ready on " "$WORK/sim.log" 2>/dev/null && return 0
    kill -0 "$SIM_PID" 2>/dev/null || fail "the simulator ended before it was ready"
    sleep 0.1
  done
  fail "the simulator did not get ready"
}

stop_sim() {
  if [ -n "$SIM_PID" ]; then
    kill -TERM "$SIM_PID" 2>/dev/null
    wait "$SIM_PID" 2>/dev/null
    SIM_PID=""
  fi
}

# --- The prefix: made once per build tree; the first start of Wine takes a while.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  start=$(now_ms)
  wine wineboot --init >"$WORK/wineboot.log" 2>&1 ||
    skip "Wine cannot start here: $(tail -n 3 "$WORK/wineboot.log")"
  wineserver -w
  echo "Wine prefix created in $(seconds_since "$start") s: $WINEPREFIX"
fi
wine cmd /c exit 0 >/dev/null 2>&1 || skip "Wine cannot run 64-bit programs here"

# --- COM1 is the simulator's link; COM9 is left to Wine, which maps it only to a /dev/ttyS8.
[ ! -e /dev/ttyS8 ] || skip "/dev/ttyS8 exists, so Wine would give COM9 a real port"
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$WORK/link" /f >/dev/null ||
  fail "cannot map COM1 in the Wine registry"
wine reg delete 'HKLM\Software\Wine\Ports' /v COM9 /f >/dev/null 2>&1
# Wine reads the port mappings when it starts.
wineserver -k >/dev/null 2>&1
wineserver -w
# One server for every step: a server that ends by itself between two programs can drop the
# next one's connection ("recvmsg: Connection reset by peer") on a loaded machine.
wineserver -p

start=$(now_ms)
"$BIN/isp-sim" make-image Image8000 --kind 1 --version 1.05 -o "$WORK/prog.bin" >/dev/null 2>&1 &&
  "$BIN/isp-sim" make-image Image2100 --kind 5 --version 1.07 -o "$WORK/other.bin" >/dev/null 2>&1 ||
  fail "make-image"

# --- isp-pack.exe builds the chain; the Linux packer reads it as it reads its own.
cp "$WIN/bin/isp.exe" "$WORK/tool.exe" && cp "$WIN/bin/isp.exe" "$WORK/linux-packed.exe" ||
  fail "copy of isp.exe"
run_wine "$WIN/bin/isp-pack.exe" add tool.exe other.bin prog.bin
expect_code 0
"$BIN/isp-pack" add "$WORK/linux-packed.exe" "$WORK/other.bin" "$WORK/prog.bin" >/dev/null ||
  fail "isp-pack add (Linux)"
"$BIN/isp-pack" list "$WORK/tool.exe" >"$WORK/list.windows" || fail "isp-pack list tool.exe"
"$BIN/isp-pack" list "$WORK/linux-packed.exe" >"$WORK/list.linux" || fail "isp-pack list (Linux)"
diff "$WORK/list.linux" "$WORK/list.windows" || fail "the chains are listed differently"
[ "$(wc -l <"$WORK/list.windows")" = 2 ] || fail "not two programs in $(cat "$WORK/list.windows")"
cmp -s "$WORK/tool.exe" "$WORK/linux-packed.exe" || fail "the two packers wrote different files"

# --- The tool reads the chain from its own file.
run_wine "$WORK/tool.exe" --list
expect_code 0
expect_output " 1: LCD keypad 1 v1.05"
expect_output " 2: Tester 5 v1.07"

# --- The port list from the registry: COM1 is there, names compare with their case.
run_wine "$WIN/test-bin/port_probe.exe" COM1 com1 COM9
# Once, under a sanitizer build's load and beside the window case's Wine, the probe printed
# nothing at all, not even its own path: Wine had not run it. That is said, and tried once more.
if [ ! -s "$WORK/isp.out" ]; then
  echo "note: port_probe.exe printed nothing (exit code $CODE, stderr: $(head -c 300 "$WORK/isp.err")); once more"
  run_wine "$WIN/test-bin/port_probe.exe" COM1 com1 COM9
fi
expect_code 0
expect_output "port COM1"
expect_output "exists COM1 yes"
expect_output "exists com1 no"
expect_output "exists COM9 no"
grep -q '^self [A-Za-z]:\\.*\\port_probe\.exe$' "$WORK/isp.out" || fail "own path not a Windows path"

# --- The marker file at its Windows path drops the kind of the header under OVERWRITE; no one
# answers the device question, so the program goes uncaptioned and the list says why.
marker="$WINEPREFIX/drive_c/windows/test.cfg"
printf 'Tech 42\r\n' >"$marker"
run_wine "$WORK/tool.exe" --list OVERWRITE
rm -f "$marker"
grep -qx " 1: (names no hardware kind; one is asked for when it is loaded)" "$WORK/isp.out" ||
  fail "the marker file was not honoured"
run_wine "$WORK/tool.exe" --list OVERWRITE
expect_output " 1: LCD keypad 1 v1.05"

# --- A blank device on COM1 is updated, then found up to date; each run leaves its record in
# %LOCALAPPDATA%\isp\records.sqlite, which --records lists.
records_dir=$(echo "$WINEPREFIX"/drive_c/users/*/AppData/Local)/isp
rm -rf "$records_dir"
start_sim --kind 1 --layout Image8000 --loader 1.05
run_wine "$WORK/tool.exe" --console 1 FULLAUTO
expect_code 6
expect_output "program successfully updated"
stop_sim
cmp -s -n 32768 "$WORK/prog.bin" "$WORK/flash.bin" || fail "the flash differs from the program"

# The second run has a winmm.dll planted beside the tool (as in a Downloads folder), and Wine
# told to prefer such a file to its own: the tool takes winmm from system32 alone, so none of
# the planted code runs.
planted=""
if command -v x86_64-w64-mingw32-gcc >/dev/null; then
  cat >"$WORK/planted.c" <<'C'
#include <windows.h>
BOOL WINAPI DllMain(HINSTANCE self, DWORD why, LPVOID reserved) {
  if (why == DLL_PROCESS_ATTACH)
    CloseHandle(CreateFileA("planted-ran", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
  return TRUE;
}
__declspec(dllexport) UINT WINAPI timeBeginPeriod(UINT period) { return 0; }
__declspec(dllexport) UINT WINAPI timeEndPeriod(UINT period) { return 0; }
C
  x86_64-w64-mingw32-gcc -shared -o "$WORK/winmm.dll" "$WORK/planted.c" && planted="winmm=n,b;"
fi
start_sim --kind 1 --layout Image8000 --loader 1.05
WINEDLLOVERRIDES="$planted$WINEDLLOVERRIDES" run_wine "$WORK/tool.exe" --console 1 fullauto
expect_code 5
expect_output "the same"
stop_sim
[ -e "$WORK/planted-ran" ] && fail "the winmm.dll planted beside the tool was loaded"
rm -f "$WORK/winmm.dll"

run_wine "$WORK/tool.exe" --records --csv
if grep -qF "keeps no record" "$WORK/isp.err"; then
  echo "NOTE: this isp.exe is built without the record (scripts/fetch-sqlite.sh); not tried"
else
  expect_code 0
  [ -f "$records_dir/records.sqlite" ] || fail "no record file in $records_dir"
  [ "$(wc -l <"$WORK/isp.out")" = 3 ] || fail "expected a heading and two records"
  grep -qE '^1,[^,]*,[^,]*,[^,]*,COM1,LCD keypad 1 v1.05[^,]*,[^,]*,[^,]*,ended,6,' "$WORK/isp.out" ||
    fail "record 1 is not the update on COM1"
  grep -qE '^2,.*,ended,5,' "$WORK/isp.out" || fail "record 2 is not the second run"
fi

# --- No COM9: the port cannot be opened; the JSON reader gets the code as well.
run_wine "$WORK/tool.exe" --json 9 FULLAUTO
expect_code 2
grep -qE '^\{"event":"exit",.*"code":2\}$' "$WORK/isp.out" || fail "no JSON exit event with code 2"
grep -qF "cannot open COM9: no such device" "$WORK/isp.out" "$WORK/isp.err" || fail "no reason given for COM9"

echo "passed in $(seconds_since "$start") s (after the prefix was ready)"
