#!/usr/bin/env bash
# Retakes docs/window-win32.png: isp.exe's own window after an update by hand against the
# device simulator, drawn by Wine on a real X server (Xvfb, 96 dpi).
#   scripts/screenshot-win32.sh [BUILD_DIR] [WINDOWS_BUILD]   (build first: make windows)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
win=$(cd "${2:-$root/build-win}" && pwd)
for program in "$build/bin/isp-sim" "$build/bin/isp-pack" "$win/bin/isp.exe" \
  "$win/test-bin/window_probe.exe"; do
  [ -e "$program" ] || { echo "screenshot-win32.sh: $program is not built" >&2; exit 1; }
done
for tool in wine Xvfb xdotool import convert; do
  command -v "$tool" >/dev/null ||
    { echo "screenshot-win32.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/isp-shot.XXXXXX")
export WINEPREFIX="$build/wine-window-prefix" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DISPLAY=:93
Xvfb "$DISPLAY" -screen 0 1024x768x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sim=""
trap 'kill $sim $xvfb 2>/dev/null; wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
sleep 1
[ -f "$WINEPREFIX/system.reg" ] || { wine wineboot --init >/dev/null 2>&1; wineserver -w; }
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$work/link" /f >/dev/null
wineserver -k 2>/dev/null || true
wineserver -w

"$build/bin/isp-sim" make-image Image8000 --kind 1 --version 1.05 -o "$work/prog.bin" >/dev/null
cp "$win/bin/isp.exe" "$work/isp.exe"
"$build/bin/isp-pack" add "$work/isp.exe" "$work/prog.bin" >/dev/null
"$build/bin/isp-sim" --link "$work/link" --flash "$work/flash.bin" --kind 1 --layout Image8000 \
  --loader 1.05 >"$work/sim.log" 2>&1 &
sim=$!
sleep 1

probe() { wine "$win/test-bin/window_probe.exe" "$@" 2>/dev/null | tr -d '\r'; }
# Programs at once on COM1; every question is answered Yes with Return.
wine "$work/isp.exe" 1 </dev/null >/dev/null 2>&1 &
for _ in $(seq 1 240); do
  probe main 30 >"$work/probe.out"
  grep -q "program successfully updated" "$work/probe.out" && break
  probe windows | grep -q "^window #32770|" && xdotool key Return
  sleep 0.5
done
grep -q "program successfully updated" "$work/probe.out" ||
  { echo "screenshot-win32.sh: the update did not end" >&2; exit 1; }
sleep 1
read -r x y < <(sed -n 's/^origin //p' "$work/probe.out")
mkdir -p "$root/docs"
import -window root "$work/screen.png"
convert "$work/screen.png" -crop "656x292+$x+$y" +repage "$root/docs/window-win32.png"
echo "screenshot-win32.sh: wrote $root/docs/window-win32.png"
