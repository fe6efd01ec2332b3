#!/usr/bin/env bash
# The demo's sound: a two-person conversation with real echo.
#   echo-path.sh start DIR [private]   makes the speech files in DIR and starts the conversation;
#                                      with "private" (a sound server of the demo's own) it first
#                                      builds the echo path described below
#   echo-path.sh stop DIR              stops the conversation
# Echo path on a private server: the far end talks into the default sink (virt_out, 48 kHz
# stereo, what the computer plays); a loopback with a fixed delay carries the sink's monitor,
# attenuated, into a second null sink "mic_feed" (16 kHz mono, as many microphones are) whose
# monitor is the default source (the microphone); the near end talks into mic_feed too. So the
# microphone hears the near end plus a delayed echo of the far end, in another format.
# On a desktop's own server nothing is reconfigured: the far end plays on the default sink and
# whatever echo the room makes reaches the real microphone.
set -euo pipefail
cmd=${1:?start|stop}; dir=$(realpath -m "${2:?runtime directory}"); mode=${3:-}

ECHO_DELAY_MS=${ECHO_DELAY_MS:-60}
ECHO_VOLUME=${ECHO_VOLUME:-80%}

build_echo_path() {
  pactl load-module module-null-sink sink_name=mic_feed rate=16000 channels=1 channel_map=mono \
    sink_properties=device.description=Demo_Microphone >/dev/null
  pactl set-default-source mic_feed.monitor
  local module
  # The loopback's own rate keeps the server from moving mic_feed to the monitor's 48 kHz.
  module=$(pactl load-module module-loopback source=virt_out.monitor sink=mic_feed rate=16000 \
    latency_msec="$ECHO_DELAY_MS" source_dont_move=true sink_dont_move=true)
  # The loopback's stream into mic_feed is the sink input that this module owns.
  local input
  input=$(pactl list sink-inputs | awk -v m="$module" '
    /^Sink Input #/ { sub(/^Sink Input #/, ""); id = $0 }
    /Owner Module:/ && $3 == m { print id; exit }')
  [ -n "$input" ] || { echo "echo-path: loopback stream not found" >&2; exit 1; }
  pactl set-sink-input-volume "$input" "$ECHO_VOLUME"
  echo "echo path: virt_out.monitor (48 kHz stereo) -> ${ECHO_DELAY_MS} ms loopback at ${ECHO_VOLUME} -> mic_feed (16 kHz mono; default source mic_feed.monitor)"
}

make_speech() {
  espeak-ng -v en-us -s 150 -w "$dir/far-end.wav" \
    "Hello, this is the far end of the call. You hear me through your speakers, and your microphone hears me too. The echo canceller should take my voice out of what it sends back."
  espeak-ng -v en-gb+f3 -s 160 -w "$dir/near-end.wav" \
    "And this is the near end, talking into the microphone. My voice should stay."
}

# Far end and near end take turns, as people on a call do.
conversation() {
  local far_sink=() near_sink=()
  [ "$mode" = private ] && far_sink=(--device=virt_out) && near_sink=(--device=mic_feed)
  while :; do
    paplay "${far_sink[@]}" "$dir/far-end.wav"
    sleep 0.3
    if [ "$mode" = private ]; then paplay "${near_sink[@]}" "$dir/near-end.wav"; fi
    sleep 0.3
  done
}

case "$cmd" in
start)
  (umask 077 && mkdir -p "$dir")
  [ "$mode" = private ] && build_echo_path
  make_speech
  # In a session of its own, so that stopping it ends the loop and its player together.
  setsid bash -c "$(declare -f conversation); dir='$dir' mode='$mode'; conversation" \
    </dev/null >"$dir/conversation.log" 2>&1 &
  echo $! > "$dir/conversation.pid"
  ;;
stop)
  [ -f "$dir/conversation.pid" ] || exit 0
  pid=$(cat "$dir/conversation.pid")
  kill -TERM -- "-$pid" 2>/dev/null || true
  rm -f "$dir/conversation.pid"
  ;;
*) echo "usage: $0 start|stop DIR [private]" >&2; exit 2 ;;
esac
