#!/usr/bin/env bash
# `make bench`: builds the bench preset, runs every benchmark once beside its peer under a private
# PulseAudio and Xvfb, and writes bench/results.md with its PNG plots. Scratch data: bench/out/.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target benchmarks
rm -rf bench/out
mkdir -p bench/out
scripts/with-services.sh bench/run-benchmarks.sh build/bench bench/out
node bench/report/write-report.js bench/out bench
echo "bench: done in $(( $(date +%s) - start )) s; see bench/results.md"
