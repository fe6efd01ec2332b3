#!/usr/bin/env bash
# A private PipeWire stack (pipewire, WirePlumber, pipewire-pulse on a session bus of its own)
# with a 48 kHz null sink "virt_out" (described "Virtual_Output"), as pulse-server.sh makes on
# PulseAudio, so that libpulse clients see the same devices on either server.
#   pipewire-server.sh start DIR        starts it with every runtime file under DIR; prints the
#                                       environment a client needs as shell assignments
#   pipewire-server.sh stop DIR         stops it and waits until it is gone
#   pipewire-server.sh stop-pulse DIR   stops pipewire-pulse only (the server libpulse sees goes)
#   pipewire-server.sh start-pulse DIR  starts pipewire-pulse again with the same devices
#   pipewire-server.sh env DIR          prints the environment of the running stack again
# On PipeWire a default-sink change moves every ordinary playback stream, even one started on a
# named device: keep a test tone on one sink with pw-cat and pw-link.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cmd=${1:?start|stop|stop-pulse|start-pulse|env}; dir=$(realpath -m "${2:?runtime directory}")

use_environment() {
  export XDG_RUNTIME_DIR="$dir/xdg" XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state"
  export PULSE_CLIENTCONFIG="$dir/client.conf" DBUS_SESSION_BUS_ADDRESS
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$dir/dbus/address")
  unset PULSE_SERVER PIPEWIRE_REMOTE PULSE_COOKIE
}

# The sink is pipewire-pulse's own and goes with it, so it is made at every start of it.
start_pulse() {
  use_environment
  pipewire-pulse </dev/null >"$dir/pipewire-pulse.log" 2>&1 &
  echo $! >"$dir/pipewire-pulse.pid"
  for _ in $(seq 200); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.05
  done
  pactl info >/dev/null 2>&1 || { echo "pipewire-server: pipewire-pulse did not answer, see $dir" >&2; exit 1; }
  pactl load-module module-null-sink sink_name=virt_out \
    sink_properties=device.description=Virtual_Output rate=48000 >/dev/null
  pactl set-default-sink virt_out
  # The default source follows WirePlumber's choice; the sink's monitor, as on PulseAudio.
  for _ in $(seq 100); do
    pactl list short sources 2>/dev/null | grep -q virt_out.monitor && break
    sleep 0.05
  done
  pactl set-default-source virt_out.monitor
}

print_environment() {
  echo "export XDG_RUNTIME_DIR='$dir/xdg' XDG_CONFIG_HOME='$dir/config' XDG_STATE_HOME='$dir/state'" \
    "PULSE_CLIENTCONFIG='$dir/client.conf' DBUS_SESSION_BUS_ADDRESS='$(head -n1 "$dir/dbus/address")'" \
    "PULSE_SERVER='unix:$dir/xdg/pulse/native'"
}

stop_all() {
  for name in pipewire-pulse wireplumber pipewire; do "$here/stop-server.sh" "$dir/$name.pid"; done
  "$here/dbus-session.sh" stop "$dir/dbus"
}

case "$cmd" in
start)
  (umask 077 && mkdir -p "$dir/xdg" "$dir/config" "$dir/state")
  printf 'autospawn = no\n' >"$dir/client.conf"
  "$here/dbus-session.sh" start "$dir/dbus" >/dev/null
  use_environment
  pipewire </dev/null >"$dir/pipewire.log" 2>&1 &
  echo $! >"$dir/pipewire.pid"
  for _ in $(seq 200); do
    [ -S "$dir/xdg/pipewire-0" ] && break
    sleep 0.05
  done
  [ -S "$dir/xdg/pipewire-0" ] || { echo "pipewire-server: pipewire did not start, see $dir" >&2; stop_all; exit 1; }
  wireplumber </dev/null >"$dir/wireplumber.log" 2>&1 &
  echo $! >"$dir/wireplumber.pid"
  start_pulse
  print_environment
  ;;
stop) stop_all ;;
stop-pulse) "$here/stop-server.sh" "$dir/pipewire-pulse.pid" ;;
start-pulse) start_pulse ;;
env) print_environment ;;
*) echo "usage: $0 start|stop|stop-pulse|start-pulse|env DIR" >&2; exit 2 ;;
esac
