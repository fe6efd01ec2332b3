#!/usr/bin/env bash
# Builds and tests the project on Debian 13 (GCC 14, webrtc-audio-processing 1.3) in a debootstrap
# root kept in a cache directory outside the checkout: made on first use, then reused.
#   debian13.sh [test]          the default build (the echo canceller's library from third_party/)
#                               with warnings as errors, then every test but those that need the
#                               shared sound, X or session-bus server (labels pulse, x11, dbus) or
#                               the npm registry (package) or the real desktop portals' roots
#                               (realportal); the echo canceller's and the demo,
#                               which starts its own, included. Then the echo canceller over the
#                               system's 1.3 (WEBRTC_APM_SOURCE=system): its targets and tests only.
#                               Then the package from `make package` installed in fresh Debian 12
#                               and 13 roots without a compiler (scripts/fresh-install.sh)
#   debian13.sh roots           only make (or update) the cached roots these commands use
#   debian13.sh echo-quality D  the echo-quality benchmark against the system's 1.3: reads
#                               D/far-talker.wav and D/near-talker.wav, writes D/echo-debian13/
# The root is cached as debian13-build (scripts/debian-root.sh). Needs root.
set -euo pipefail
checkout=$(cd "$(dirname "$0")/.." && pwd)
command=${1:-test}
root=

# shellcheck source=scripts/debian-root.sh
. "$checkout/scripts/debian-root.sh"
root_private_mounts "$0" "$@"

log() { echo "debian13: $*"; }

in_root() {
  root_run "$root" env CCACHE_DIR=/var/cache/ccache CCACHE_MAXSIZE=5G "$@"
}

# The project's package list (with ccache, which keeps rebuilds of a fresh checkout short; its
# cache lives in the root), plus Node.js, which the host has of its own.
make_root() {
  local packages
  mapfile -t packages < <(sed 's/#.*//' scripts/packages.txt | cat - <(echo nodejs) |
    tr -s ' ' '\n' | sed '/^$/d')
  root_ensure debian13-build trixie "${packages[@]}"
  root=$ROOT_PATH
}

# The checkout as it stands, node modules included (installed on the host: the root's npm would
# need the host's registry settings); build trees stay in the root between runs. Files are
# compared by content and only changed ones get a new time, so a fresh clone of the same sources
# rebuilds nothing.
copy_checkout() {
  [ -d node_modules ] || scripts/setup.sh
  rsync --recursive --links --perms --checksum --delete \
    --exclude=/.git --exclude=/build/ --exclude=/bench/out/ "$checkout/" "$root/src/"
}

run_tests() {
  # shellcheck disable=SC2016 # expanded by the root's shell
  in_root bash -c '
    set -euo pipefail
    cd /src
    echo "=== debian13: $(gcc --version | head -n 1), the default build"
    cmake --preset dev >/dev/null
    cmake --build --preset dev -j "$(nproc)"
    ctest --preset dev -j 1 --label-exclude "pulse|x11|dbus|package|realportal"
    echo "=== debian13: the echo canceller over the system webrtc-audio-processing" \
      "$(pkg-config --modversion webrtc-audio-processing-1)"
    cmake --preset dev -B build/dev-system -DWEBRTC_APM_SOURCE=system -DWEBRTC_APM_BACKEND=1 >/dev/null
    cmake --build build/dev-system -j "$(nproc)" --target apm_tests
    ctest --test-dir build/dev-system -j 1 --label-regex apm --output-on-failure --timeout 600 \
      --no-tests=error'
}

run_echo_quality() {
  local dir
  dir=$(realpath "$1")
  mkdir -p "$root/bench-data" "$dir/echo-debian13"
  mount --bind "$dir" "$root/bench-data"
  # shellcheck disable=SC2016 # expanded by the root's shell
  in_root bash -c '
    set -euo pipefail
    cd /src
    cmake --preset bench -DWEBRTC_APM_SOURCE=system -DWEBRTC_APM_BACKEND=1 >/dev/null
    cmake --build --preset bench -j "$(nproc)" --target echo_quality
    build/bench/bench/echo/echo_quality --far /bench-data/far-talker.wav \
      --near /bench-data/near-talker.wav --out /bench-data/echo-debian13
    sed -n "s/^WEBRTC_APM_COMPILED:INTERNAL=//p" build/bench/CMakeCache.txt \
      > /bench-data/echo-debian13/backend.txt'
}

cd "$checkout"
case $command in
  test | echo-quality) ;;
  roots)
    make_root
    "$checkout/scripts/fresh-install.sh" roots
    exit 0
    ;;
  *) echo "usage: debian13.sh [test | roots | echo-quality DIR]" >&2; exit 2 ;;
esac
began=$(date +%s)
make_root
# One run at a time uses the root; another checkout's run waits for this one.
exec 9>"$root.run-lock"
flock 9
root_mount_basics "$root"
copy_checkout
if [ "$command" = test ]; then
  run_tests
  exec 9>&-
  "$checkout/scripts/fresh-install.sh"
else
  run_echo_quality "${2:?usage: debian13.sh echo-quality DIR}"
fi
log "$command done in $(( $(date +%s) - began )) s"
