#!/usr/bin/env bash
# The benchmarks of `make bench`, printed as one table and kept in bench/RESULTS.md: loading
# the carried programs, the link's wait loop, the production record, and the real tool against
# the simulator (wire efficiency per stage, several ports at once with and without the record,
# processor while waiting, start-up).
# Called as: scripts/bench.sh BUILD_DIR [station_bench.py options]
set -euo pipefail
build=${1:-build}
shift || true
here=$(cd "$(dirname "$0")/.." && pwd)
# The programs are built under the build lock when one is in use; the runs are not.
targets=(isp isp-sim isp-pack)
known=$(cmake --build "$build" --target help)
for bench in bench_firmware bench_link bench_records; do
  if grep -q "^$bench:" <<<"$known"; then targets+=("$bench"); fi
done
if [ -e /tmp/isp-build.lock ]; then
  flock /tmp/isp-build.lock cmake --build "$build" --target "${targets[@]}"
else
  cmake --build "$build" --target "${targets[@]}"
fi
nice -n 10 python3 "$here/bench/station_bench.py" "$build/bin" --results "$here/bench/RESULTS.md" "$@"
