#!/usr/bin/env bash
# Builds and tests the project on Debian 13 (GCC 14, webrtc-audio-processing 1.3) in a debootstrap
# root kept in a cache directory outside the checkout: made on first use, then reused.
#   debian13.sh [test]          whole build with warnings as errors, then every test but those
#                               that need the shared sound, X or session-bus server (labels
#                               pulse, x11, dbus) or the npm registry (package); the echo
#                               canceller's and the demo, which starts its own, included
#   debian13.sh echo-quality D  the echo-quality benchmark against 1.3: reads D/far-talker.wav
#                               and D/near-talker.wav, writes D/echo-debian13/
# DEBIAN13_CACHE sets the cache directory (default /var/cache/native-deb13). Needs root.
set -euo pipefail
checkout=$(cd "$(dirname "$0")/.." && pwd)
cache=${DEBIAN13_CACHE:-/var/cache/native-deb13}
root=$cache/root
command=${1:-test}

# Every mount below is made in a private mount namespace, so it goes with the namespace on any
# exit path, a killed script included.
if [ -z "${DEBIAN13_PRIVATE_MOUNTS:-}" ]; then
  exec env DEBIAN13_PRIVATE_MOUNTS=1 unshare --mount --propagation private "$0" "$@"
fi

log() { echo "debian13: $*"; }

make_root() {
  [ -f "$root/.debootstrap-complete" ] && return
  command -v debootstrap >/dev/null || scripts/setup.sh
  log "making the Debian 13 root in $root"
  mkdir -p "$cache"
  rm -rf "$root.partial"
  if ! debootstrap --variant=minbase trixie "$root.partial" >"$cache/debootstrap.log" 2>&1; then
    tail -n 20 "$cache/debootstrap.log" >&2
    exit 1
  fi
  # Packages start no services in the root.
  printf '#!/bin/sh\nexit 101\n' >"$root.partial/usr/sbin/policy-rc.d"
  chmod +x "$root.partial/usr/sbin/policy-rc.d"
  touch "$root.partial/.debootstrap-complete"
  rm -rf "$root"
  mv "$root.partial" "$root"
}

mount_root() {
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
}

in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    CCACHE_DIR=/var/cache/ccache CCACHE_MAXSIZE=5G "$@"
}

# The project's package list, plus Node.js, which the host has of its own, and ccache, which
# keeps rebuilds of a fresh checkout short; reinstalled only when the list changes.
install_packages() {
  local wanted
  wanted="$(cat scripts/packages.txt) nodejs ccache"
  [ "$(cat "$root/.installed-packages" 2>/dev/null)" = "$wanted" ] && return
  log "installing the project's packages"
  mapfile -t packages < <(sed 's/#.*//' scripts/packages.txt | cat - <(echo nodejs ccache) |
    tr -s ' ' '\n' | sed '/^$/d')
  in_root apt-get -qq update
  in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${packages[@]}" >/dev/null
  in_root apt-get -qq clean
  printf '%s' "$wanted" >"$root/.installed-packages"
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
    ctest --preset dev -j 1 --label-exclude "pulse|x11|dbus|package"'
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
# One run at a time uses the root; another checkout's run waits for this one.
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
began=$(date +%s)
make_root
mount_root
install_packages
copy_checkout
if [ "$command" = test ]; then
  run_tests
else
  run_echo_quality "${2:?usage: debian13.sh echo-quality DIR}"
fi
log "$command done in $(( $(date +%s) - began )) s"
