#!/usr/bin/env bash
# Retakes docs/window.png: the main window after a successful interactive update against the
# device simulator, drawn by a real X server (Xvfb, 96 dpi) rather than Qt's offscreen one.
#   scripts/screenshot.sh [BUILD_DIR]     (build first: make build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
for program in window_sim_tests isp-sim isp-pack; do
  [ -x "$build/bin/$program" ] || { echo "screenshot.sh: $build/bin/$program is not built" >&2; exit 1; }
done
command -v xvfb-run >/dev/null || { echo "screenshot.sh: xvfb-run is missing (scripts/install-deps.sh)" >&2; exit 1; }
mkdir -p "$root/docs"
xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
  env QT_QPA_PLATFORM=xcb ISP_BIN="$build/bin" ISP_SCREENSHOT="$root/docs/window.png" \
  "$build/bin/window_sim_tests" interactiveUpdateThenTheSamePortWithoutAsking >/dev/null
echo "screenshot.sh: wrote $root/docs/window.png"
