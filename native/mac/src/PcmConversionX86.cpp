// The conversion in SSE2 (the x86-64 baseline) and AVX2 intrinsics for mono and stereo, the
// layouts capture delivers; other layouts and the last frames of a buffer take the scalar rule.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "PcmConverters.h"

namespace mac::pcm {
namespace {

// The vector stores below are unaligned ones: output memory is only as aligned as int16_t.
template <typename Vector>
Vector* At(std::int16_t* out) {
  return static_cast<Vector*>(static_cast<void*>(out));
}

// Scaling first and clamping the product gives ToPcm16's results: rounding is monotonic and ±1
// scale to exactly ±32767. Each clamp takes the sample as its second operand, which these
// instructions return when it is NaN; a NaN then converts to INT32_MIN and packs to -32768, a
// value no other sample reaches, so one compare turns it into 0 for sixteen samples at once.
inline __m128i ToPcm32Sse2(__m128 sample) {
  const __m128 scaled = _mm_mul_ps(sample, _mm_set1_ps(32767.0f));
  return _mm_cvttps_epi32(
      _mm_min_ps(_mm_set1_ps(32767.0f), _mm_max_ps(_mm_set1_ps(-32767.0f), scaled)));
}

inline __m128i ZeroNaNsSse2(__m128i packed) {
  return _mm_andnot_si128(_mm_cmpeq_epi16(packed, _mm_set1_epi16(INT16_MIN)), packed);
}

// Eight samples of one channel as eight 16-bit lanes, in order.
inline __m128i LoadPcm16Sse2(const float* source) {
  return ZeroNaNsSse2(
      _mm_packs_epi32(ToPcm32Sse2(_mm_loadu_ps(source)), ToPcm32Sse2(_mm_loadu_ps(source + 4))));
}

__attribute__((target("avx2"))) inline __m256i ToPcm32Avx2(__m256 sample) {
  const __m256 scaled = _mm256_mul_ps(sample, _mm256_set1_ps(32767.0f));
  return _mm256_cvttps_epi32(
      _mm256_min_ps(_mm256_set1_ps(32767.0f), _mm256_max_ps(_mm256_set1_ps(-32767.0f), scaled)));
}

// Sixteen samples of one channel as 16-bit lanes, packed within each 128-bit half: samples 0-3
// and 8-11 in the low half, 4-7 and 12-15 in the high one.
__attribute__((target("avx2"))) inline __m256i LoadPcm16LanewiseAvx2(const float* source) {
  const __m256i packed = _mm256_packs_epi32(ToPcm32Avx2(_mm256_loadu_ps(source)),
                                            ToPcm32Avx2(_mm256_loadu_ps(source + 8)));
  return _mm256_andnot_si256(_mm256_cmpeq_epi16(packed, _mm256_set1_epi16(INT16_MIN)), packed);
}

void ConvertTail(const float* const* channelData, std::size_t first, std::size_t frames,
                 std::size_t channels, std::int16_t* out) {
  for (std::size_t frame = first; frame < frames; ++frame) {
    for (std::size_t channel = 0; channel < channels; ++channel) {
      out[frame * channels + channel] = ToPcm16(channelData[channel][frame]);
    }
  }
}

}  // namespace

void ConvertSse2(const float* const* channelData, std::uint32_t frames, std::uint32_t channels,
                 std::int16_t* out) {
  constexpr std::size_t kBlock = 8;
  const std::size_t whole = frames / kBlock * kBlock;
  // The channel pointers are read once: vector stores may alias anything, so the compiler
  // would otherwise read them again on every block.
  if (channels == 1) {
    const float* const mono = channelData[0];
    for (std::size_t frame = 0; frame < whole; frame += kBlock) {
      _mm_storeu_si128(At<__m128i>(out + frame), LoadPcm16Sse2(mono + frame));
    }
  } else if (channels == 2) {
    const float* const leftChannel = channelData[0];
    const float* const rightChannel = channelData[1];
    for (std::size_t frame = 0; frame < whole; frame += kBlock) {
      const __m128i left = LoadPcm16Sse2(leftChannel + frame);
      const __m128i right = LoadPcm16Sse2(rightChannel + frame);
      auto* destination = At<__m128i>(out + 2 * frame);
      _mm_storeu_si128(destination, _mm_unpacklo_epi16(left, right));
      _mm_storeu_si128(destination + 1, _mm_unpackhi_epi16(left, right));
    }
  } else {
    ConvertPortable(channelData, frames, channels, out);
    return;
  }
  ConvertTail(channelData, whole, frames, channels, out);
}

__attribute__((target("avx2"))) void ConvertAvx2(const float* const* channelData,
                                                 std::uint32_t frames, std::uint32_t channels,
                                                 std::int16_t* out) {
  constexpr std::size_t kBlock = 16;
  const std::size_t whole = frames / kBlock * kBlock;
  if (channels == 1) {
    const float* const mono = channelData[0];
    for (std::size_t frame = 0; frame < whole; frame += kBlock) {
      // Puts the packed quarters back in sample order.
      const __m256i samples =
          _mm256_permute4x64_epi64(LoadPcm16LanewiseAvx2(mono + frame), _MM_SHUFFLE(3, 1, 2, 0));
      _mm256_storeu_si256(At<__m256i>(out + frame), samples);
    }
  } else if (channels == 2) {
    const float* const leftChannel = channelData[0];
    const float* const rightChannel = channelData[1];
    for (std::size_t frame = 0; frame < whole; frame += kBlock) {
      // Interleaving within each half undoes the packing order: the low unpack yields frames
      // 0-3 | 4-7, the high one 8-11 | 12-15.
      const __m256i left = LoadPcm16LanewiseAvx2(leftChannel + frame);
      const __m256i right = LoadPcm16LanewiseAvx2(rightChannel + frame);
      auto* destination = At<__m256i>(out + 2 * frame);
      _mm256_storeu_si256(destination, _mm256_unpacklo_epi16(left, right));
      _mm256_storeu_si256(destination + 1, _mm256_unpackhi_epi16(left, right));
    }
  } else {
    ConvertPortable(channelData, frames, channels, out);
    return;
  }
  ConvertTail(channelData, whole, frames, channels, out);
}

}  // namespace mac::pcm

#endif
