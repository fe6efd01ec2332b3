#!/usr/bin/env bash
# `make bench`: builds the bench preset, runs every benchmark once beside its peer under a private
# PulseAudio and Xvfb, and writes bench/results.md with its PNG plots. Scratch data: bench/out/.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target benchmarks
# The echo-quality benchmark once more for every release of webrtc-audio-processing that pkg-config
# finds here (the system library, beside the default build's own copy), each in
# build/bench-apm-<backend>.
compiled=$(sed -n 's/^WEBRTC_APM_COMPILED_BACKEND:INTERNAL=//p' build/bench/CMakeCache.txt)
for backend in 2 1 0.3; do
  module=webrtc-audio-processing-$backend; [ "$backend" = 0.3 ] && module=webrtc-audio-processing
  if [ "$backend" = "$compiled" ] || ! pkg-config --exists "$module"; then continue; fi
  cmake --preset bench -B "build/bench-apm-$backend" -DWEBRTC_APM_SOURCE=system \
    -DWEBRTC_APM_BACKEND="$backend" >/dev/null
  cmake --build "build/bench-apm-$backend" -j "$(nproc)" --target echo_quality
done
rm -rf bench/out
mkdir -p bench/out
scripts/with-services.sh bench/run-benchmarks.sh build/bench bench/out
# The same benchmark against Debian 13's 1.3, in its root (BENCH_DEBIAN13=0 leaves it out).
if [ "${BENCH_DEBIAN13:-1}" = 1 ]; then
  echo "=== echo_quality_debian13"
  scripts/debian13.sh echo-quality bench/out > bench/out/echo_quality_debian13.log 2>&1 ||
    echo "not measured: scripts/debian13.sh failed: $(tail -n 3 bench/out/echo_quality_debian13.log | tr '\n' ' ')" \
      | tee bench/out/echo_quality_debian13.skipped
fi
node bench/report/write-report.js bench/out bench
echo "bench: done in $(( $(date +%s) - start )) s; see bench/results.md"
