// Float samples, one array per channel, to interleaved signed 16-bit PCM (full scale ±32767).
#include "PcmConversion.h"

#include <cstddef>

namespace mac {
namespace {

// Written without branches or library calls so that the compiler turns the loops below into
// SIMD code: a NaN fails both comparisons of the first line and becomes 0; clamping before the
// scale keeps -1.0 at -32767, so the range stays symmetric.
inline std::int16_t ToPcm16(float sample) {
  const float finite = (sample >= -1.0f || sample <= 1.0f) ? sample : 0.0f;
  const float clamped = finite < -1.0f ? -1.0f : (finite > 1.0f ? 1.0f : finite);
  return static_cast<std::int16_t>(static_cast<std::int32_t>(clamped * 32767.0f));
}

}  // namespace

std::vector<std::int16_t> ConvertToInterleavedPcm16(const float* const* channelData,
                                                    std::uint32_t frames, std::uint32_t channels) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * channels);
  ConvertToInterleavedPcm16(channelData, frames, channels, samples.data());
  return samples;
}

void ConvertToInterleavedPcm16(const float* const* channelData, std::uint32_t frames,
                               std::uint32_t channels, std::int16_t* out) {
  // Mono and stereo, the usual layouts, get loops of their own that vectorise.
  if (channels == 1) {
    const float* mono = channelData[0];
    for (std::size_t frame = 0; frame < frames; ++frame) out[frame] = ToPcm16(mono[frame]);
  } else if (channels == 2) {
    const float* left = channelData[0];
    const float* right = channelData[1];
    for (std::size_t frame = 0; frame < frames; ++frame) {
      out[2 * frame] = ToPcm16(left[frame]);
      out[2 * frame + 1] = ToPcm16(right[frame]);
    }
  } else {
    for (std::size_t channel = 0; channel < channels; ++channel) {
      const float* source = channelData[channel];
      for (std::size_t frame = 0; frame < frames; ++frame) {
        out[frame * channels + channel] = ToPcm16(source[frame]);
      }
    }
  }
}

}  // namespace mac
