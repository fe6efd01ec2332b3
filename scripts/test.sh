#!/usr/bin/env bash
# The whole test suite: debug build, then AddressSanitizer+UBSan, then ThreadSanitizer on the
# concurrent parts, then the fuzzers for a bounded time. Services are started once for all.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

run_preset() {
  local preset=$1
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  if [ "$preset" = fuzz ]; then
    cmake --build --preset fuzz -j "$jobs" --target fuzzers
  else
    cmake --build --preset "$preset" -j "$jobs"
  fi
  echo "=== $preset: test"
  ctest --preset "$preset" -j 1
}

# The real desktop portal tests' Debian roots, made once and then cached; VIGIL_REAL_PORTALS=skip
# skips them (and the tests).
if [ "${VIGIL_REAL_PORTALS:-}" != skip ] && [[ " ${PRESETS:-dev} " == *" dev "* ]]; then
  echo "=== real portal roots"
  began=$(date +%s)
  scripts/portal-stack.sh ensure trixie
  scripts/portal-stack.sh ensure bookworm
  echo "=== real portal roots ready in $(($(date +%s) - began)) s"
fi

scripts/with-services.sh bash -c "$(declare -f run_preset); jobs=$jobs
  set -euo pipefail
  for preset in ${PRESETS:-dev asan tsan fuzz}; do run_preset \$preset; done"
