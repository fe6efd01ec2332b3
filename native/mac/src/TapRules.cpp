// How a capture engine sizes its tap: channel count and frames per buffer.
#include "TapRules.h"

#include <cmath>

namespace mac {

std::uint32_t TapChannelCount(std::uint32_t deviceChannels, std::uint32_t requestedChannels) {
  const std::uint32_t channels = requestedChannels == 1 ? 1 : deviceChannels;
  return channels == 0 ? 1 : channels;
}

std::uint32_t TapFrameCount(double sampleRate, std::uint32_t bufferMillis,
                            std::uint32_t fallbackFrames) {
  const double frames = std::trunc(sampleRate * bufferMillis / 1000.0);
  if (!std::isfinite(frames)) {
    return fallbackFrames;
  }
  // fmod keeps the low 32 bits of any finite value without an out-of-range conversion.
  constexpr double kTwoTo32 = 4294967296.0;
  double low = std::fmod(frames, kTwoTo32);
  if (low < 0) {
    low += kTwoTo32;
  }
  const auto count = static_cast<std::uint32_t>(low);
  return count == 0 ? fallbackFrames : count;
}

}  // namespace mac
