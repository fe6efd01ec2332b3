#!/usr/bin/env bash
# Runs a command with a private PulseAudio (DISPLAY-independent), a private Xvfb and a private
# session bus, all stopped when the command ends; beside them a private PipeWire stack (PipeWire,
# WirePlumber, pipewire-pulse on a bus of its own) whose runtime directory is in
# PIPEWIRE_SERVER_DIR: `scripts/pipewire-server.sh env "$PIPEWIRE_SERVER_DIR"` prints what a
# client needs to use it instead. Runtime files live in one temporary directory.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
run=$(mktemp -d "${TMPDIR:-/tmp}/native-services.XXXXXX")
cleanup() {
  "$here/pulse-server.sh" stop "$run/pulse" || true
  "$here/pipewire-server.sh" stop "$run/pipewire" || true
  "$here/xvfb-server.sh" stop "$run/x" || true
  "$here/dbus-session.sh" stop "$run/dbus" || true
  rm -rf "$run"
}
trap cleanup EXIT
"$here/pipewire-server.sh" start "$run/pipewire" >/dev/null
export PIPEWIRE_SERVER_DIR="$run/pipewire"
eval "$("$here/pulse-server.sh" start "$run/pulse")"
eval "$("$here/xvfb-server.sh" start "$run/x")"
eval "$("$here/dbus-session.sh" start "$run/dbus")"
# A low-latency reader keeps the idle null sink rendering in small blocks, so that
# recorders get their first samples at once instead of after up to 2 s.
parec -d virt_out.monitor --latency-msec=20 --raw >/dev/null 2>&1 &
"$@"
