# Shared by the record cases (sourced after BIN, WORK and fail are set): a tool carrying one
# Image8000 program of kind 1, and one blank simulated device on link $WORK/dev.

"$BIN/isp-sim" make-image Image8000 --kind 1 --version 1.05 -o "$WORK/prog.bin" >/dev/null ||
  fail "make-image"
# The window module is loaded from beside the program only.
[ -f "$BIN/isp-window.so" ] && cp "$BIN/isp-window.so" "$WORK/"
cp "$BIN/isp" "$WORK/tool" && "$BIN/isp-pack" add "$WORK/tool" "$WORK/prog.bin" >/dev/null ||
  fail "isp-pack"

# start_sim [ARGS...]: one blank device on link dev.
start_sim() {
  rm -f "$WORK/flash.bin" "$WORK/sim.log"
  "$BIN/isp-sim" --link "$WORK/dev" --flash "$WORK/flash.bin" --kind 1 --layout Image8000 \
    --loader 1.05 "$@" >"$WORK/sim.log" 2>&1 &
  SIM=$!
  for _ in $(seq 1 100); do
    grep -q "^isp-sim: ready on " "$WORK/sim.log" && return
    sleep 0.1
  done
  fail "simulator not ready"
}
stop_sim() {
  kill -TERM "$SIM" 2>/dev/null
  wait "$SIM" 2>/dev/null
  SIM=""
}
