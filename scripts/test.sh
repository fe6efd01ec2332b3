#!/usr/bin/env bash
# The whole test suite: debug build, then AddressSanitizer+UBSan, then ThreadSanitizer on the
# concurrent parts, then the fuzzers for a bounded time. Services are started once for all.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
presets=${PRESETS:-dev asan tsan fuzz}

build_preset() {
  local preset=$1
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  if [ "$preset" = fuzz ]; then
    cmake --build --preset fuzz -j "$jobs" --target fuzzers
  else
    cmake --build --preset "$preset" -j "$jobs"
  fi
}

run_preset() {
  build_preset "$1"
  echo "=== $1: test"
  ctest --preset "$1" -j 1
}

# The real desktop portal tests' Debian roots, made once and then cached, while the first preset
# builds; VIGIL_REAL_PORTALS=skip skips them (and the tests).
roots=
if [ "${VIGIL_REAL_PORTALS:-}" != skip ] && [[ " $presets " == *" dev "* ]]; then
  mkdir -p build
  echo "=== real portal roots, made meanwhile (build/portal-roots.log)"
  {
    began=$(date +%s)
    scripts/portal-stack.sh ensure trixie
    scripts/portal-stack.sh ensure bookworm
    echo "real portal roots ready in $(($(date +%s) - began)) s"
  } >build/portal-roots.log 2>&1 &
  roots=$!
fi
build_preset "${presets%% *}"
if [ -n "$roots" ]; then
  wait "$roots" || { tail -n 30 build/portal-roots.log; exit 1; }
  tail -n 1 build/portal-roots.log
fi

scripts/with-services.sh bash -c "$(declare -f build_preset run_preset); jobs=$jobs
  set -euo pipefail
  for preset in $presets; do run_preset \$preset; done"
