// ConvertToInterleavedPcm16 throughput in output bytes per second, beside memcpy of the same
// output size (the physical limit), on 20 ms stereo buffers and on large ones; then each
// implementation the processor runs, the dispatch's candidates.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "PcmConversion.h"
#include "PcmConverters.h"

namespace {

constexpr uint32_t kChannels = 2;

struct PlanarSignal {
  explicit PlanarSignal(uint32_t frames) : left(frames), right(frames) {
    for (uint32_t i = 0; i < frames; ++i) {
      left[i] = 0.8f * std::sin(0.01f * float(i));
      right[i] = 0.8f * std::cos(0.013f * float(i));
    }
  }
  std::vector<float> left, right;
  const float* channels[kChannels] = {left.data(), right.data()};
};

size_t OutputBytes(uint32_t frames) { return size_t(frames) * kChannels * sizeof(int16_t); }

// Into caller-provided memory, as capture writes straight into a Buffer.
void BM_ConvertToInterleavedPcm16(benchmark::State& state) {
  const auto frames = uint32_t(state.range(0));
  const PlanarSignal signal(frames);
  std::vector<int16_t> pcm(size_t(frames) * kChannels);
  for (auto _ : state) {
    mac::ConvertToInterleavedPcm16(signal.channels, frames, kChannels, pcm.data());
    benchmark::DoNotOptimize(pcm.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(OutputBytes(frames)));
}

void BM_Converter(benchmark::State& state, mac::pcm::ConvertFunction convert) {
  const auto frames = uint32_t(state.range(0));
  const PlanarSignal signal(frames);
  std::vector<int16_t> pcm(size_t(frames) * kChannels);
  for (auto _ : state) {
    convert(signal.channels, frames, kChannels, pcm.data());
    benchmark::DoNotOptimize(pcm.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(OutputBytes(frames)));
}

void BM_Memcpy(benchmark::State& state) {
  const auto frames = uint32_t(state.range(0));
  const std::vector<char> source(OutputBytes(frames), 1);
  std::vector<char> destination(source.size());
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), source.size());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(OutputBytes(frames)));
}

// 960 frames: 20 ms at 48 kHz; 1 Mi frames: 4 MiB of output, beyond the caches.
BENCHMARK(BM_ConvertToInterleavedPcm16)->Arg(960)->Arg(1 << 20);
BENCHMARK(BM_Memcpy)->Arg(960)->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv) {
  for (const mac::pcm::Converter& converter : mac::pcm::SupportedConverters()) {
    benchmark::RegisterBenchmark((std::string("BM_Converter/") + converter.name).c_str(),
                                 BM_Converter, converter.convert)
        ->Arg(960)
        ->Arg(1 << 20);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
