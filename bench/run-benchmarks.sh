#!/usr/bin/env bash
# Runs each benchmark once and leaves its JSON figures in OUT. A benchmark whose program is not
# built, or that fails, leaves OUT/<name>.skipped with the reason instead; the others still run.
#   run-benchmarks.sh BUILD_DIR OUT   (needs PULSE_SERVER, PIPEWIRE_SERVER_DIR and DISPLAY, see
#                                      scripts/with-services.sh)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1"); out=$(realpath "$2")
gbench_flags=(--benchmark_repetitions=3 --benchmark_report_aggregates_only=true
              --benchmark_out_format=json)

# run NAME NEEDED PROGRAM ARGS...: runs PROGRAM if the built file NEEDED exists (the benchmark
# program itself, or the component that a Node script loads), logging to OUT/NAME.log.
run() {
  local name=$1 needed=$2 program=$3; shift 3
  echo "=== $name"
  if [ ! -e "$needed" ]; then
    echo "not measured: ${needed#"$build"/} is not built (its component has no build target yet)" \
      > "$out/$name.skipped"
    cat "$out/$name.skipped"
    return
  fi
  local began
  began=$(date +%s)
  if ! "$program" "$@" > "$out/$name.log" 2>&1; then
    echo "not measured: ${program##*/} failed: $(tail -n 3 "$out/$name.log" | tr '\n' ' ')" \
      > "$out/$name.skipped"
    cat "$out/$name.skipped"
  fi
  echo "    $(( $(date +%s) - began )) s"
}

# What the figures depend on, for the report's header.
{
  backend=$(sed -n 's/^WEBRTC_APM_COMPILED_BACKEND:INTERNAL=//p' "$build/CMakeCache.txt")
  echo "$(sed -n 's/^WEBRTC_APM_COMPILED:INTERNAL=//p' "$build/CMakeCache.txt"), the $backend backend of the engine"
  echo "speexdsp $(pkg-config --modversion speexdsp)"
  pulseaudio --version
  echo "pipewire $(dpkg-query -W -f='${Version}' pipewire), wireplumber $(dpkg-query -W -f='${Version}' wireplumber)"
  echo "xdotool $(dpkg-query -W -f='${Version}' xdotool)"
  echo "Linux $(uname -r)"
  echo "load average when the benchmarks began $(cut -d' ' -f1-3 /proc/loadavg)"
} > "$out/environment.txt"

# 1. Echo cancellation quality: two espeak-ng talkers, then every scenario through both cancellers.
espeak-ng -v en-us -s 160 -w "$out/far-talker.wav" -f "$here/echo/far-talker.txt"
espeak-ng -v en+f3 -s 150 -w "$out/near-talker.wav" -f "$here/echo/near-talker.txt"
# The build's own backend in echo/, any other built by scripts/bench.sh in echo-<backend>/; each
# directory names the release compiled in backend.txt, for the report's columns.
echo_quality() {
  local name=$1 build_dir=$2 dir=$3
  run "$name" "$build_dir/bench/echo/echo_quality" "$build_dir/bench/echo/echo_quality" \
    --far "$out/far-talker.wav" --near "$out/near-talker.wav" --out "$dir"
  [ -d "$dir" ] && sed -n 's/^WEBRTC_APM_COMPILED:INTERNAL=//p' "$build_dir/CMakeCache.txt" > "$dir/backend.txt"
}
echo_quality echo_quality "$build" "$out/echo"
for other in "$build"-apm-*; do
  [ -d "$other" ] && echo_quality "echo_quality_${other##*-apm-}" "$other" "$out/echo-${other##*-apm-}"
done

# Echo cancellation in real time: the demo's echo path on a private PulseAudio and a private
# PipeWire of its own, through the addon and CaptureJoiner.
for server in pulseaudio pipewire; do
  run "echo_realtime_$server" "$build/native/mac/mac_system_audio.node" "$here/echo/realtime-echo.sh" \
    "$server" "$build" "$out" "$out/far-talker.wav" "$out/near-talker.wav"
done

# 2. Echo cancellation cost: the raw engine in C++, then the same frames from JavaScript, in
# alternating rounds so that both sides see the same load on the shared machine.
addon="$build/native/mac/mac_system_audio.node"
for round in 1 2 3; do
  run "apm_cost_native_$round" "$build/bench/echo/apm_cost_bench" "$build/bench/echo/apm_cost_bench" \
    "${gbench_flags[@]}" --benchmark_out="$out/apm_cost_native_$round.json"
  run "apm_cost_js_$round" "$addon" node "$here/echo/apm-cost.js" "$addon" "$out/apm_cost_js_$round.json"
done

# 3. PCM conversion against memcpy.
run pcm_conversion "$build/bench/pcm/pcm_conversion_bench" "$build/bench/pcm/pcm_conversion_bench" \
  "${gbench_flags[@]}" \
  --benchmark_out="$out/pcm_conversion.json"

# 4. Capture delivery from a native thread to JavaScript, through the fake platform.
fake_addon="$build/native/mac/mac_system_audio_fake.node"
run capture_delivery "$fake_addon" node "$here/delivery/capture-delivery.js" "$fake_addon" \
  "$out/capture_delivery.json"

# 5. Watchdog.
vigil="$build/native/panic-helper/vigil"
run vigil "$vigil" "$build/bench/vigil/vigil_bench" --vigil "$vigil" --out "$out/vigil.json"

# 6. Relay: CPU and memory against parec on PulseAudio, then on PipeWire (its stack from
# scripts/with-services.sh), and the record writer's throughput into a pipe.
relay="$build/native/sysaudio-relay/sysaudio-relay"
run relay_capture "$relay" "$build/bench/relay/relay_capture_bench" \
  --relay "$relay" --seconds 30 --rounds 3 --out "$out/relay_capture.json"
if [ -n "${PIPEWIRE_SERVER_DIR:-}" ]; then
  (
    eval "$("$here/../scripts/pipewire-server.sh" env "$PIPEWIRE_SERVER_DIR")"
    run relay_capture_pipewire "$relay" "$build/bench/relay/relay_capture_bench" \
      --relay "$relay" --seconds 30 --rounds 3 --out "$out/relay_capture_pipewire.json"
  )
else
  echo "not measured: no PipeWire stack (PIPEWIRE_SERVER_DIR, see scripts/with-services.sh)" \
    > "$out/relay_capture_pipewire.skipped"
fi
run relay_write "$build/bench/relay/relay_write_bench" "$build/bench/relay/relay_write_bench" \
  "${gbench_flags[@]}" \
  --benchmark_out="$out/relay_write.json"
exit 0
