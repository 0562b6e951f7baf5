# Sourced by the Wine cases that need a prefix of their own and nothing of wine_case.sh's port
# set-up: skip (exit 77) without Wine, make the prefix on first use, run a program.
#   . wine_prefix.sh PREFIX        (sets WINEPREFIX; WORK is the case's scratch folder)
# After sourcing: run_wine PROGRAM ARGS... leaves the exit code in CODE and the output, CR LF
# turned into LF, in $WORK/out (standard output) and $WORK/err.

skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  for f in out err; do
    [ -s "$WORK/$f" ] && { echo "--- $f"; cat "$WORK/$f"; }
  done
  exit 1
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
seconds_since() { echo "$(($(now_ms) - $1))" | awk '{printf "%.1f", $1 / 1000}'; }

command -v wine >/dev/null 2>&1 || skip "wine is not installed (scripts/install-deps.sh installs it)"
export WINEPREFIX=$1 WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko download prompts, no menu entries; the programs need no display.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

WORK=$(mktemp -d "${TMPDIR:-/tmp}/isp-wine.XXXXXX")
CODE=""

make_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    local start
    start=$(now_ms)
    wine wineboot --init >"$WORK/wineboot.log" 2>&1 ||
      skip "Wine cannot start here: $(tail -n 3 "$WORK/wineboot.log")"
    wineserver -w
    echo "Wine prefix created in $(seconds_since "$start") s: $WINEPREFIX"
  fi
  wine cmd /c exit 0 >/dev/null 2>&1 || skip "Wine cannot run 64-bit programs here"
}

run_wine() {
  timeout 240 wine "$@" </dev/null >"$WORK/out.crlf" 2>"$WORK/err"
  CODE=$?
  tr -d '\r' <"$WORK/out.crlf" >"$WORK/out"
  [ "$CODE" -ne 124 ] || fail "wine $* did not end within 240 s"
}
expect_code() { [ "$CODE" = "$1" ] || fail "exit code $CODE, expected $1"; }
expect_output() { grep -qF -- "$1" "$WORK/out" || fail "no \"$1\" in the output"; }
