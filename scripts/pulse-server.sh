#!/usr/bin/env bash
# A private headless PulseAudio with a 48 kHz null sink "virt_out" (described "Virtual_Output").
#   pulse-server.sh start DIR   starts it with every runtime file under DIR; prints the
#                               environment a client needs as shell assignments
#   pulse-server.sh stop DIR    stops it and waits until it is gone
set -euo pipefail
cmd=${1:?start|stop}; dir=$(realpath -m "${2:?runtime directory}")

case "$cmd" in
start)
  (umask 077 && mkdir -p "$dir/xdg" "$dir/config")
  cat > "$dir/default.pa" <<'PA'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=virt_out sink_properties=device.description=Virtual_Output rate=48000
set-default-sink virt_out
set-default-source virt_out.monitor
PA
  export XDG_RUNTIME_DIR="$dir/xdg" PULSE_COOKIE="$dir/cookie" XDG_CONFIG_HOME="$dir/config"
  unset PULSE_SERVER
  pulseaudio -n -F "$dir/default.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --log-target="file:$dir/pa.log" </dev/null >/dev/null 2>&1 &
  echo $! > "$dir/pulse.pid"
  for _ in $(seq 200); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.05
  done
  pactl info >/dev/null 2>&1 || { echo "pulse-server: did not start, see $dir/pa.log" >&2; exit 1; }
  echo "export XDG_RUNTIME_DIR='$dir/xdg' PULSE_COOKIE='$dir/cookie' PULSE_SERVER='unix:$dir/xdg/pulse/native'"
  ;;
stop) "$(dirname "$0")/stop-server.sh" "$dir/pulse.pid" ;;
*) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
