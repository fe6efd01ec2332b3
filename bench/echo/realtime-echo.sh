#!/usr/bin/env bash
# One real-time echo run on a private sound server of its own (realtime-echo.js does the run).
#   realtime-echo.sh pulseaudio|pipewire BUILD_DIR OUT_DIR FAR_TALKER.wav NEAR_TALKER.wav [LABEL [DELAY_MS]]
# LABEL names the figures (default: the server); DELAY_MS is reported to the canceller (default 0).
# The echo path, as the demo builds it: the far end plays on virt_out (48 kHz stereo, what the
# computer plays); a loopback with a fixed delay carries virt_out's monitor, attenuated, into a
# 16 kHz mono null sink mic_feed, whose monitor is the default source (the microphone); the near
# end talks into mic_feed too.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
server=${1:?pulseaudio|pipewire}; build=$(realpath "${2:?build dir}"); out=$(realpath "${3:?out dir}")
far=$(realpath "${4:?far talker}"); near=$(realpath "${5:?near talker}")
label=${6:-$server}; reported_delay_ms=${7:-0}
ECHO_DELAY_MS=${ECHO_DELAY_MS:-60}
# About -10 dB of echo path: the sink-input volume is cubic, and 0.68^3 is -10 dB.
ECHO_VOLUME=${ECHO_VOLUME:-68%}

case "$server" in
pulseaudio) script="$root/scripts/pulse-server.sh" ;;
pipewire) script="$root/scripts/pipewire-server.sh" ;;
*) echo "realtime-echo: unknown server $server" >&2; exit 2 ;;
esac
run=$(mktemp -d "${TMPDIR:-/tmp}/realtime-echo.XXXXXX")
trap '"$script" stop "$run/server" >/dev/null 2>&1 || true; rm -rf "$run"' EXIT
eval "$("$script" start "$run/server")"

pactl load-module module-null-sink sink_name=mic_feed rate=16000 channels=1 channel_map=mono \
  sink_properties=device.description=Bench_Microphone >/dev/null
for _ in $(seq 100); do
  pactl list short sources | grep -q mic_feed.monitor && break
  sleep 0.05
done
pactl set-default-source mic_feed.monitor
module=$(pactl load-module module-loopback source=virt_out.monitor sink=mic_feed rate=16000 \
  latency_msec="$ECHO_DELAY_MS" source_dont_move=true sink_dont_move=true)
input=""
for _ in $(seq 100); do
  input=$(pactl list sink-inputs | awk -v m="$module" '
    /^Sink Input #/ { sub(/^Sink Input #/, ""); id = $0 }
    /Owner Module:/ && $3 == m { print id; exit }')
  [ -n "$input" ] && break
  sleep 0.05
done
[ -n "$input" ] || { echo "realtime-echo: the loopback's stream did not appear" >&2; exit 1; }
pactl set-sink-input-volume "$input" "$ECHO_VOLUME"

sox "$far" -r 48000 -c 2 -b 16 "$run/far.wav"
sox "$near" -r 16000 -c 1 -b 16 "$run/near.wav"
node "$here/realtime-echo.js" "$build/native/mac/mac_system_audio.node" "$out" "$label" \
  "$run/far.wav" "$run/near.wav" "$reported_delay_ms"
