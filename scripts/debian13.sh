#!/usr/bin/env bash
# Builds and tests the project on Debian 13 (GCC 14, webrtc-audio-processing 1.3) in a debootstrap
# root kept in a cache directory outside the checkout: made on first use, then reused.
#   debian13.sh [test]          whole build with warnings as errors, then every test but those
#                               that need the shared sound, X or session-bus server (labels
#                               pulse, x11, dbus), the npm registry (package) or the real
#                               desktop portals' roots (realportal); the echo
#                               canceller's and the demo, which starts its own, included
#   debian13.sh echo-quality D  the echo-quality benchmark against 1.3: reads D/far-talker.wav
#                               and D/near-talker.wav, writes D/echo-debian13/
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

# The project's package list, plus Node.js, which the host has of its own, and ccache, which
# keeps rebuilds of a fresh checkout short.
make_root() {
  local packages
  mapfile -t packages < <(sed 's/#.*//' scripts/packages.txt | cat - <(echo nodejs ccache) |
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

# Set at every configure: build trees outlive the checkout they were first configured from.
ccache="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"

run_tests() {
  # shellcheck disable=SC2016 # expanded by the root's shell
  in_root env ccache="$ccache" bash -c '
    set -euo pipefail
    cd /src
    echo "=== debian13: $(gcc --version | head -n 1), webrtc-audio-processing $(pkg-config --modversion webrtc-audio-processing-1)"
    cmake --preset dev -DWEBRTC_APM_BACKEND=1 $ccache >/dev/null
    cmake --build --preset dev -j "$(nproc)"
    ctest --preset dev -j 1 --label-exclude "pulse|x11|dbus|package|realportal"'
}

run_echo_quality() {
  local dir
  dir=$(realpath "$1")
  mkdir -p "$root/bench-data" "$dir/echo-debian13"
  mount --bind "$dir" "$root/bench-data"
  # shellcheck disable=SC2016 # expanded by the root's shell
  in_root env ccache="$ccache" bash -c '
    set -euo pipefail
    cd /src
    cmake --preset bench -DWEBRTC_APM_BACKEND=1 $ccache >/dev/null
    cmake --build --preset bench -j "$(nproc)" --target echo_quality
    build/bench/bench/echo/echo_quality --far /bench-data/far-talker.wav \
      --near /bench-data/near-talker.wav --out /bench-data/echo-debian13
    sed -n "s/^WEBRTC_APM_COMPILED:INTERNAL=//p" build/bench/CMakeCache.txt \
      > /bench-data/echo-debian13/backend.txt'
}

cd "$checkout"
case $command in
  test | echo-quality) ;;
  *) echo "usage: debian13.sh [test | echo-quality DIR]" >&2; exit 2 ;;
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
else
  run_echo_quality "${2:?usage: debian13.sh echo-quality DIR}"
fi
log "$command done in $(( $(date +%s) - began )) s"
