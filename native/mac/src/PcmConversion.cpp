// The conversion's entry points: the implementation for this processor, chosen once.
#include "PcmConversion.h"

#include <cstddef>

#include "PcmConverters.h"

namespace mac {
namespace pcm {

std::vector<Converter> SupportedConverters() {
  std::vector<Converter> converters{{"portable", ConvertPortable}};
#if defined(__x86_64__)
  converters.push_back({"sse2", ConvertSse2});
  // Checks that the operating system saves the wide registers too, not only the instruction set.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) converters.push_back({"avx2", ConvertAvx2});
#endif
  return converters;
}

}  // namespace pcm

void ConvertToInterleavedPcm16(const float* const* channelData, std::uint32_t frames,
                               std::uint32_t channels, std::int16_t* out) {
  static const pcm::ConvertFunction fastest = pcm::SupportedConverters().back().convert;
  fastest(channelData, frames, channels, out);
}

std::vector<std::int16_t> ConvertToInterleavedPcm16(const float* const* channelData,
                                                    std::uint32_t frames, std::uint32_t channels) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * channels);
  ConvertToInterleavedPcm16(channelData, frames, channels, samples.data());
  return samples;
}

}  // namespace mac
