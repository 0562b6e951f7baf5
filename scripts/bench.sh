#!/usr/bin/env bash
# The benchmarks of `make bench`, printed as one table and kept in bench/RESULTS.md: the real
# tool against the simulator (system calls and processor per device, the acknowledgement
# reaction and wire ratio of a whole update, 1 to 128 ports at once, a 16-port station with the
# record on and off) and the production record's own cost. The other groups:
# scripts/bench.sh build --only micro,startup,waiting,wire.
# Called as: scripts/bench.sh BUILD_DIR [station_bench.py options]
set -euo pipefail
build=${1:-build}
shift || true
here=$(cd "$(dirname "$0")/.." && pwd)
# The programs are built under the build lock when one is in use; the runs are not.
targets=(isp isp-sim isp-pack)
known=$(cmake --build "$build" --target help)
for bench in bench_firmware bench_link bench_records bench_floor; do
  if grep -q "^$bench:" <<<"$known"; then targets+=("$bench"); fi
done
if [ -e /tmp/isp-build.lock ]; then
  flock /tmp/isp-build.lock cmake --build "$build" --target "${targets[@]}"
else
  cmake --build "$build" --target "${targets[@]}"
fi
nice -n 10 python3 "$here/bench/station_bench.py" "$build/bin" --results "$here/bench/RESULTS.md" "$@"
