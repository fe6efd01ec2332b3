#!/usr/bin/env bash
# The lint gate, first in CI: C++ formatting, shell scripts, then clang-tidy over the logic
# libraries. Needs no sound or X server; prints how long each step took.
#   lint.sh                  every step; fails if any step finds something
#   lint.sh --report-format  the same, but files that differ from .clang-format are only listed
#   lint.sh --fix-format     formats every tracked C++ file in place, then checks the result
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-check}
case "$mode" in
  check | --report-format | --fix-format) ;;
  *) echo "usage: scripts/lint.sh [--report-format | --fix-format]" >&2; exit 2 ;;
esac

# The logic libraries (CMake targets) that clang-tidy reads; their platform/ backends are left out.
tidy_targets=(vigil_core vigil_accelerator mac_capture_rules mac_pcm_conversion mac_capture_engines sysaudio_relay_logic posix_io webrtc_apm pulse_plumbing worker_queue)

# Our own files: the libraries under third_party/ keep their authors' formatting.
mapfile -t cxx_files < <(git ls-files '*.cpp' '*.h' ':!:third_party/')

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
  shellcheck -x scripts/*.sh bench/*.sh examples/host-app/demo/*.sh .ci/run
}

# Source, directory and compile command (tab-separated) of each source of the tidy targets, read
# from the compile commands of a configured (never built) tree.
tidy_entries() {
  python3 - "${tidy_targets[@]}" <<'PY'
import json, sys
commands = 'build/lint/compile_commands.json'
entries = json.load(open(commands))
for target in sys.argv[1:]:
    found = [e for e in entries
             if f'CMakeFiles/{target}.dir/' in e['command'] and '/platform/' not in e['file']]
    if not found:
        sys.exit(f'lint: no sources of {target} in {commands}: update tidy_targets in scripts/lint.sh')
    for e in found:
        print(e['file'], e['directory'], e['command'], sep='\t')
PY
}

# Lints one source, unless the same text passed before: the key covers the source preprocessed
# with its comments (so headers and NOLINTs count), its flags, .clang-tidy and clang-tidy itself.
tidy_one() {
  local file dir command key passed=build/lint/tidy-passed out
  IFS=$'\t' read -r file dir command <<<"$1"
  key=$({
    clang-tidy --version
    cat .clang-tidy
    echo "$command"
    (cd "$dir" && eval "${command/ -o * -c / -E -C }")
  } | sha256sum | cut -d' ' -f1)
  [ -e "$passed/$key" ] && return 0
  out=$(clang-tidy -p build/lint --quiet "$file" 2>&1) || { printf '%s\n' "$out"; return 1; }
  mkdir -p "$passed" && touch "$passed/$key"
}

check_tidy() {
  # Steps run as conditions, where set -e does not stop them: each failure returns by itself.
  cmake --preset lint >/dev/null || return
  local entries
  entries=$(tidy_entries) || return
  echo "    $(clang-tidy --version | grep -i 'llvm version' | sed 's/^ *//'):" \
    "$(wc -l <<<"$entries") sources of ${tidy_targets[*]}"
  export -f tidy_one
  # One source per clang-tidy, its output printed whole and only when it finds something.
  # shellcheck disable=SC2016 # the inner shell expands it
  xargs -P "$(nproc)" -d '\n' -n 1 bash -c 'tidy_one "$0"' <<<"$entries"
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
