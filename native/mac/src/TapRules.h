// How a capture engine sizes its tap: channel count and frames per buffer.
#pragma once

#include <cstdint>

namespace mac {

inline constexpr std::uint32_t kSystemCaptureFallbackFrames = 960;
inline constexpr std::uint32_t kMicrophoneFallbackFrames = 480;

// 1 when mono was asked for, else the device's own count; never 0.
std::uint32_t TapChannelCount(std::uint32_t deviceChannels, std::uint32_t requestedChannels);

// sampleRate × bufferMillis / 1000, truncated, low 32 bits; the fallback when that is 0.
std::uint32_t TapFrameCount(double sampleRate, std::uint32_t bufferMillis,
                            std::uint32_t fallbackFrames);

}  // namespace mac
