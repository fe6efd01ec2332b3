#!/usr/bin/env bash
# The lint gate, first in CI: C++ formatting, shell scripts, then clang-tidy over the logic
# libraries. Needs no sound or X server; prints how long each step took.
#   lint.sh                  every step; fails if any step finds something
#   lint.sh --report-format  the same, but files that differ from .clang-format are only listed
#   lint.sh --fix-format     formats every tracked C++ file in place, and nothing else
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-check}
case "$mode" in
  check | --report-format | --fix-format) ;;
  *) echo "usage: scripts/lint.sh [--report-format | --fix-format]" >&2; exit 2 ;;
esac

# The logic libraries (CMake targets) that clang-tidy reads; their platform/ backends are left out.
tidy_targets=(vigil_core mac_capture_rules sysaudio_relay_logic webrtc_apm pulse_plumbing)

mapfile -t cxx_files < <(git ls-files '*.cpp' '*.cc' '*.h' '*.hpp')

if [ "$mode" = --fix-format ]; then
  # A second pass: clang-format 14 reflows some aligned initialiser lists only then.
  clang-format -i "${cxx_files[@]}"
  clang-format -i "${cxx_files[@]}"
  exec clang-format --dry-run -Werror "${cxx_files[@]}"
fi

# The tree is formatted with the clang-format that scripts/setup.sh installs; another major
# version may format some constructs differently.
check_format() {
  echo "    $(clang-format --version)"
  if [ "$mode" = check ]; then
    clang-format --dry-run -Werror "${cxx_files[@]}"
    return
  fi
  local unformatted
  mapfile -t unformatted < <(clang-format --dry-run "${cxx_files[@]}" 2>&1 |
    sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: .*\[-Wclang-format-violations\]$/\1/p' | sort -u)
  ((${#unformatted[@]})) || return 0
  printf '    not formatted: %s\n' "${unformatted[@]}"
  echo "    ${#unformatted[@]} of ${#cxx_files[@]} files differ from .clang-format" \
    "(reported only; scripts/lint.sh --fix-format formats them)"
}

check_shell() {
  shellcheck scripts/*.sh bench/*.sh examples/host-app/demo/*.sh .ci/run
}

# Sources of the tidy targets, read from the compile commands of a configured (never built) tree.
tidy_sources() {
  local commands=build/lint/compile_commands.json target found
  for target in "${tidy_targets[@]}"; do
    found=$(grep -o "CMakeFiles/$target\.dir/[^ ]* -c [^\"]*" "$commands" | sed 's/.* -c //' |
      grep -v '/platform/' || true)
    if [ -z "$found" ]; then
      echo "lint: no sources of $target in $commands: update tidy_targets in $0" >&2
      return 1
    fi
    echo "$found"
  done
}

check_tidy() {
  cmake --preset lint >/dev/null
  local sources
  sources=$(tidy_sources)
  echo "    $(clang-tidy --version | grep -i 'llvm version' | sed 's/^ *//'):" \
    "$(wc -l <<<"$sources") sources of ${tidy_targets[*]}"
  # One file per clang-tidy, its output printed whole and only when it finds something.
  # shellcheck disable=SC2016 # the inner shell expands them
  xargs -P "$(nproc)" -n 1 sh -c \
    'out=$(clang-tidy -p build/lint --quiet "$0" 2>&1) || { printf "%s\n" "$out"; exit 1; }' \
    <<<"$sources"
}

failed=()
step() {
  local name=$1 began=$SECONDS
  shift
  echo "=== lint: $name"
  if "$@"; then
    echo "    $name: passed in $((SECONDS - began)) s"
  else
    echo "    $name: FAILED in $((SECONDS - began)) s"
    failed+=("$name")
  fi
}

step clang-format check_format
step shellcheck check_shell
step clang-tidy check_tidy
if ((${#failed[@]})); then
  echo "lint: failed: ${failed[*]}" >&2
  exit 1
fi
echo "lint: all passed"
