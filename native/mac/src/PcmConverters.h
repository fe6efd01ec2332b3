// The conversion's implementations: the portable reference and the x86-64 vector ones, which
// the dispatch chooses from and the tests and benchmark compare one by one.
#pragma once

#include <cstdint>
#include <vector>

namespace mac::pcm {

using ConvertFunction = void (*)(const float* const* channelData, std::uint32_t frames,
                                 std::uint32_t channels, std::int16_t* out);

struct Converter {
  const char* name;
  ConvertFunction convert;
};

// The rule for one sample, written without branches or library calls so that loops over it
// vectorise: a NaN fails both comparisons of the first line and becomes 0; clamping before the
// scale keeps -1.0 at -32767, so the range stays symmetric.
inline std::int16_t ToPcm16(float sample) {
  const float finite = (sample >= -1.0f || sample <= 1.0f) ? sample : 0.0f;
  const float clamped = finite < -1.0f ? -1.0f : (finite > 1.0f ? 1.0f : finite);
  return static_cast<std::int16_t>(static_cast<std::int32_t>(clamped * 32767.0f));
}

// The reference: plain loops, vectorised only as far as the compiler's baseline allows.
void ConvertPortable(const float* const* channelData, std::uint32_t frames, std::uint32_t channels,
                     std::int16_t* out);

#if defined(__x86_64__)
void ConvertSse2(const float* const* channelData, std::uint32_t frames, std::uint32_t channels,
                 std::int16_t* out);
// Only on a processor that reports AVX2.
void ConvertAvx2(const float* const* channelData, std::uint32_t frames, std::uint32_t channels,
                 std::int16_t* out);
#endif

// Every implementation this processor runs, the portable reference first, the fastest last.
std::vector<Converter> SupportedConverters();

}  // namespace mac::pcm
