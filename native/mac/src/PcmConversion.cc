// Float samples, one array per channel, to interleaved signed 16-bit PCM (full scale ±32767).
#include "PcmConversion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace mac {
namespace {

std::int16_t ToPcm16(float sample) {
  if (std::isnan(sample)) {
    return 0;
  }
  // Clamping first keeps -1.0 at -32767, so the range stays symmetric.
  const float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(static_cast<std::int32_t>(scaled));
}

}  // namespace

std::vector<std::int16_t> ConvertToInterleavedPcm16(const float* const* channelData,
                                                    std::uint32_t frames, std::uint32_t channels) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * channels);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (std::size_t channel = 0; channel < channels; ++channel) {
      samples[frame * channels + channel] = ToPcm16(channelData[channel][frame]);
    }
  }
  return samples;
}

}  // namespace mac
