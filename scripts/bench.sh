#!/usr/bin/env bash
# The benchmarks of `make bench`: loading the carried programs and the link's wait loop.
# Called as: scripts/bench.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
cmake --build "$build" --target bench_firmware bench_link
for bench in bench_firmware bench_link; do
  printf '\n== %s\n' "$bench"
  "$build/bin/$bench"
done
