#!/usr/bin/env bash
# Debian roots made with debootstrap and kept in a cache directory outside the checkout, for the
# stages that build or run on another Debian release, or against desktop stacks the host lacks.
# Each root is made once and reused; it is made again only when its suite or package list changes.
#   debian-root.sh ensure NAME SUITE [PACKAGE...]  make or reuse the root NAME; prints its path
#   debian-root.sh path NAME                       the root's path (made or not)
# Sourced, it gives the same as functions to other scripts:
#   root_ensure NAME SUITE [PACKAGE...]   as "ensure", the path in $ROOT_PATH
#   root_mount_basics DIR                 /proc and /dev in the root at DIR
#   root_overlay NAME DIR                 a throw-away copy of root NAME at DIR (overlayfs): what
#                                         runs there changes nothing in the cached root
#   root_run DIR COMMAND...               COMMAND in the root at DIR, with a clean environment
# Mounts belong in a private mount namespace (root_private_mounts "$0" "$@" as a script's first
# step), so that they go with it on every exit path. Needs root. NATIVE_ROOTS sets the cache
# directory (default /var/cache/native-roots).
set -euo pipefail

NATIVE_ROOTS=${NATIVE_ROOTS:-/var/cache/native-roots}

root_log() { echo "debian-root: $*" >&2; }

root_path() { echo "$NATIVE_ROOTS/$1"; }

# Re-executes the calling script in a private mount namespace, once.
root_private_mounts() {
  if [ -z "${NATIVE_ROOTS_PRIVATE_MOUNTS:-}" ]; then
    exec env NATIVE_ROOTS_PRIVATE_MOUNTS=1 unshare --mount --propagation private "$@"
  fi
}

root_run() {
  local dir=$1
  shift
  chroot "$dir" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    NODE_EXTRA_CA_CERTS=$root_host_certificates "$@"
}

root_mount_basics() {
  local dir=$1
  mountpoint -q "$dir/proc" || mount -t proc proc "$dir/proc"
  mountpoint -q "$dir/dev" || mount --rbind /dev "$dir/dev"
}

# The host's certificate bundle, so that Node.js in the root trusts what the host trusts (root_run
# points NODE_EXTRA_CA_CERTS at it); kept apart from the root's own bundle, which its
# ca-certificates package rewrites.
root_host_certificates=/etc/ssl/host-ca-certificates.crt
root_copy_certificates() {
  local dir=$1
  [ -f /etc/ssl/certs/ca-certificates.crt ] || return 0
  # A root without the ca-certificates package has no /etc/ssl of its own.
  mkdir -p "$(dirname "$dir$root_host_certificates")"
  cp /etc/ssl/certs/ca-certificates.crt "$dir$root_host_certificates"
}

# Installs packages in the root at dir; the root's own proc is mounted for the time it takes.
root_install() {
  local dir=$1
  shift
  cp /etc/resolv.conf "$dir/etc/resolv.conf"
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare --mount --propagation private bash -c '
    set -euo pipefail
    . "$1"
    dir=$2; shift 2
    mount -t proc proc "$dir/proc"
    root_run "$dir" apt-get -qq update
    root_run "$dir" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends "$@" >/dev/null
    root_run "$dir" apt-get -qq clean' root-install "${BASH_SOURCE[0]}" "$dir" "$@"
}

root_ensure() {
  local name=$1 suite=$2
  shift 2
  local dir wanted began
  dir=$(root_path "$name")
  wanted="$suite $*"
  ROOT_PATH=$dir
  mkdir -p "$NATIVE_ROOTS"
  exec 8>"$dir.lock"
  flock 8
  if [ -f "$dir/.root-complete" ] && [ "$(cat "$dir/.root-packages" 2>/dev/null)" = "$wanted" ]; then
    root_copy_certificates "$dir"
    exec 8>&-
    return 0
  fi
  began=$(date +%s)
  if [ ! -f "$dir/.root-complete" ] || [ "$(cut -d' ' -f1 "$dir/.root-packages")" != "$suite" ]; then
    command -v debootstrap >/dev/null || { root_log "debootstrap is missing (scripts/setup.sh)"; return 1; }
    root_log "making the $suite root $name in $dir"
    rm -rf "$dir.partial"
    if ! debootstrap --variant=minbase "$suite" "$dir.partial" >"$dir.debootstrap.log" 2>&1; then
      tail -n 20 "$dir.debootstrap.log" >&2
      return 1
    fi
    # Packages start no services in the root.
    printf '#!/bin/sh\nexit 101\n' >"$dir.partial/usr/sbin/policy-rc.d"
    chmod +x "$dir.partial/usr/sbin/policy-rc.d"
    if (($#)); then root_install "$dir.partial" "$@"; fi
    echo "$wanted" >"$dir.partial/.root-packages"
    touch "$dir.partial/.root-complete"
    rm -rf "$dir"
    mv "$dir.partial" "$dir"
  else
    root_log "installing the packages of $name"
    root_install "$dir" "$@"
    echo "$wanted" >"$dir/.root-packages"
  fi
  root_copy_certificates "$dir"
  root_log "$name ready in $(($(date +%s) - began)) s"
  exec 8>&-
}

root_overlay() {
  local name=$1 dir=$2 lower
  lower=$(root_path "$name")
  [ -f "$lower/.root-complete" ] || { root_log "root $name is not made"; return 1; }
  mkdir -p "$dir/upper" "$dir/work" "$dir/merged"
  mount -t overlay overlay -o "lowerdir=$lower,upperdir=$dir/upper,workdir=$dir/work" "$dir/merged"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case ${1:-} in
    ensure)
      shift
      root_ensure "$@"
      echo "$ROOT_PATH"
      ;;
    path) root_path "${2:?name}" ;;
    *) sed -n '2,/^set -e/p' "$0" | sed 's/^# \{0,1\}//' | head -n -1; exit 2 ;;
  esac
fi
