// Float samples, one array per channel, to interleaved signed 16-bit PCM (full scale ±32767).
#pragma once

#include <cstdint>
#include <vector>

namespace mac {

// Writes frames * channels samples to out, frame by frame, with the widest vector code this
// processor runs. A sample is clamped to ±1, scaled and truncated toward zero; NaN becomes 0.
void ConvertToInterleavedPcm16(const float* const* channelData, std::uint32_t frames,
                               std::uint32_t channels, std::int16_t* out);

// The same conversion into a new vector.
std::vector<std::int16_t> ConvertToInterleavedPcm16(const float* const* channelData,
                                                    std::uint32_t frames, std::uint32_t channels);

}  // namespace mac
