// The portable reference conversion: one scalar rule per sample, in loops the compiler may
// vectorise for its baseline instruction set.
#include <cstddef>

#include "PcmConverters.h"

namespace mac::pcm {

void ConvertPortable(const float* const* channelData, std::uint32_t frames, std::uint32_t channels,
                     std::int16_t* out) {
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

}  // namespace mac::pcm
