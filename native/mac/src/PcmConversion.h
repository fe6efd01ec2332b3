// Float samples, one array per channel, to interleaved signed 16-bit PCM (full scale ±32767).
#pragma once

#include <cstdint>
#include <vector>

namespace mac {

std::vector<std::int16_t> ConvertToInterleavedPcm16(const float* const* channelData,
                                                    std::uint32_t frames, std::uint32_t channels);

// The same into out, which holds frames × channels samples.
void ConvertToInterleavedPcm16(const float* const* channelData, std::uint32_t frames,
                               std::uint32_t channels, std::int16_t* out);

}  // namespace mac
