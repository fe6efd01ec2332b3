#!/usr/bin/env bash
# The package as a user without a compiler gets it: in a fresh Debian 12 and a fresh Debian 13
# root (debootstrap, then only nodejs, npm, libpulse0, libx11-6 and libsystemd0), `npm install` of
# the tarball from `make package`, timed, then test/fresh-install.test.js in the application's
# directory (the package loads, cancels an echo, its programs start; a rebuild that cannot build
# keeps it; a missing runtime library is named). Each run starts from a throw-away copy of the
# cached roots (runtime-bookworm, runtime-trixie; scripts/debian-root.sh).
#   fresh-install.sh [TARBALL]   without a tarball, `make package` makes one first
#   fresh-install.sh roots       only make (or update) the cached roots
# Needs root.
set -euo pipefail
checkout=$(cd "$(dirname "$0")/.." && pwd)

# shellcheck source=scripts/debian-root.sh
. "$checkout/scripts/debian-root.sh"
root_private_mounts "$0" "$@"

log() { echo "fresh-install: $*"; }

ensure_root() { root_ensure "runtime-$1" "$1" nodejs npm libpulse0 libx11-6 libsystemd0; }

if [ "${1:-}" = roots ]; then
  for suite in bookworm trixie; do ensure_root "$suite"; done
  exit 0
fi

tarball=${1:-}
if [ -z "$tarball" ]; then
  tarball=$(node "$checkout/scripts/package.js" | sed -n 's/^package: \(.*\.tgz\) .*/\1/p')
fi
tarball=$(realpath "$tarball")

scratch=$(mktemp -d /tmp/fresh-install.XXXXXX)
cleanup() {
  umount -R "$scratch"/*/merged 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

in_app() {
  root_run "$1" env PACKAGE_TARBALL=/root/package.tgz sh -c "cd /root/app && $2"
}

try_suite() {
  local suite=$1 dir began took tools
  ensure_root "$suite"
  dir=$scratch/$suite/merged
  root_overlay "runtime-$suite" "$scratch/$suite"
  root_mount_basics "$dir"
  cp "$tarball" "$dir/root/package.tgz"
  mkdir "$dir/root/helpers"
  cp "$checkout/test/fresh-install.test.js" "$dir/root/"
  cp "$checkout/test/helpers/npm-output.js" "$dir/root/helpers/"
  mkdir "$dir/root/app"
  echo '{ "name": "host", "version": "1.0.0", "private": true }' >"$dir/root/app/package.json"
  # shellcheck disable=SC2016 # expanded by the root's shell
  tools=$(root_run "$dir" sh -c 'for t in cc c++ cmake pkg-config; do command -v $t; done; true' | tr '\n' ' ')
  log "$suite: node $(root_run "$dir" node --version), npm $(root_run "$dir" npm --version), build tools: ${tools:-none}"
  began=$(date +%s%N)
  in_app "$dir" 'npm install --no-audit --no-fund --no-update-notifier /root/package.tgz'
  took=$((($(date +%s%N) - began) / 1000000))
  log "$suite: npm install took $((took / 1000)).$((took % 1000 / 100)) s"
  in_app "$dir" 'node --test /root/fresh-install.test.js'
  umount -R "$dir"
}

began=$(date +%s)
for suite in bookworm trixie; do try_suite "$suite"; done
log "both roots passed in $(($(date +%s) - began)) s"
