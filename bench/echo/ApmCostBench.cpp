// Time per 10 ms frame (reverse plus capture) of the raw engine at 16 kHz mono, 48 kHz mono
// and 48 kHz stereo; the JavaScript side of the same measurement is apm-cost.js.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ApmEngine.h"

namespace {

constexpr int kWarmupFrames = 200;

// A second of far-end tone and of its attenuated echo with a little noise, cycled frame by frame.
struct FrameSource {
  FrameSource(int rate, int channels) {
    const size_t samples = size_t(rate) * size_t(channels);
    farEnd.resize(samples);
    microphone.resize(samples);
    for (size_t i = 0; i < samples; ++i) {
      const double t = double(i / size_t(channels)) / rate;
      farEnd[i] = int16_t(8000 * std::sin(2 * 3.14159265 * 440 * t));
      microphone[i] = int16_t(farEnd[i] / 4 + int(i * 7919 % 61) - 30);
    }
  }
  std::vector<int16_t> farEnd, microphone;
};

void BM_ApmEngineFrame(benchmark::State& state) {
  const int rate = int(state.range(0));
  const int channels = int(state.range(1));
  mossgate::ApmEngine engine({rate, channels, 0});
  const FrameSource source(rate, channels);
  const size_t frame = engine.SamplesPerFrame();
  size_t offset = 0;
  const auto processFrame = [&] {
    engine.ProcessReverseStream(source.farEnd.data() + offset, frame);
    auto cleaned = engine.ProcessCaptureStream(source.microphone.data() + offset, frame);
    benchmark::DoNotOptimize(cleaned.data());
    offset = (offset + frame) % source.farEnd.size();
  };
  // Past the canceller's start-up, as apm-cost.js does before it measures.
  for (int i = 0; i < kWarmupFrames; ++i) processFrame();
  for (auto _ : state) processFrame();
  state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_ApmEngineFrame)
    ->ArgNames({"rate", "channels"})
    ->Args({16000, 1})
    ->Args({48000, 1})
    ->Args({48000, 2})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
