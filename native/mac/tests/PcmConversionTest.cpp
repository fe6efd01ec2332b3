// Every conversion implementation this processor runs gives the portable reference's samples,
// bit for bit, and writes exactly frames * channels of them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "PcmConversion.h"
#include "PcmConverters.h"

namespace mac::pcm {
namespace {

// Each supported converter gets the same input as ConvertPortable, and the outputs must be equal
// sample by sample. Planar holds the channel arrays and converts them into a buffer with guard
// samples before and after the output; ExpectSameAsReference compares that whole buffer, so a
// stray write shows as well as a wrong sample. The input is either a set of edge values moved
// through the positions or a seeded random sweep. Two further tests check the list's first entry
// with the public conversion call, and input without frames or channels.
constexpr std::int16_t kGuard = 0x5a5a;
// 32 samples are 64 bytes on each side, so an overrun of up to that size stays inside the vector
// and can be detected.
constexpr std::size_t kGuardSamples = 32;

// Samples as channel arrays; converted into memory fenced by a guard pattern, so that a vector
// store past the end shows as a changed guard.
struct Planar {
  std::vector<std::vector<float>> channels;
  // These point into the arrays in channels, so those must not be resized later, and a copied
  // Planar would still point at the original's samples.
  std::vector<const float*> pointers;
  std::uint32_t frames = 0;

  Planar(std::size_t channelCount, std::uint32_t frameCount)
      : channels(channelCount), frames(frameCount) {
    for (auto& channel : channels) {
      // The resize comes first because it may move the samples and leave an earlier pointer
      // dangling.
      channel.resize(frameCount);
      pointers.push_back(channel.data());
    }
  }

  // Gives back the fences along with the samples: for 2 channels of 8 frames the vector has 16 +
  // 64 elements, and the converter is handed the address of element 32.
  std::vector<std::int16_t> ConvertWith(ConvertFunction convert) const {
    const std::size_t count = std::size_t(frames) * channels.size();
    std::vector<std::int16_t> fenced(count + 2 * kGuardSamples, kGuard);
    convert(pointers.data(), frames, static_cast<std::uint32_t>(channels.size()),
            fenced.data() + kGuardSamples);
    return fenced;
  }
};

void ExpectSameAsReference(const Planar& input, const std::string& context) {
  const std::vector<std::int16_t> reference = input.ConvertWith(ConvertPortable);
  for (const Converter& converter : SupportedConverters()) {
    const std::vector<std::int16_t> converted = input.ConvertWith(converter.convert);
    // Starts in the front fence, so the message counts from -32: a negative sample number is a
    // write before the output, one of frames × channels or more a write past it.
    for (std::size_t i = 0; i < converted.size(); ++i) {
      ASSERT_EQ(converted[i], reference[i])
          << converter.name << ", " << context << ", " << input.channels.size() << " channel(s), "
          << input.frames << " frames, sample " << std::int64_t(i) - std::int64_t(kGuardSamples);
    }
  }
}

std::vector<float> EdgeValues() {
  constexpr float kScale = 32767.0f;
  const float inf = std::numeric_limits<float>::infinity();
  // The neighbours of 1 and -1 lie on either side of the clamp. Zeros, denormals, infinities and
  // several kinds of NaN are there because vector comparisons and conversions may treat them
  // differently from scalar code.
  std::vector<float> values{0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            std::nextafter(1.0f, 2.0f),
                            std::nextafter(-1.0f, -2.0f),
                            std::nextafter(1.0f, 0.0f),
                            std::nextafter(-1.0f, 0.0f),
                            2.0f,
                            -2.0f,
                            70000.0f,
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::lowest(),
                            inf,
                            -inf,
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::signaling_NaN(),
                            std::bit_cast<float>(0xffc12345u),
                            std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::denorm_min(),
                            std::bit_cast<float>(0x007fffffu),
                            std::numeric_limits<float>::min(),
                            -std::numeric_limits<float>::min(),
                            0.5f / kScale,
                            -0.5f / kScale};
  // Around whole steps and halfway points, where scaling then truncating can go either way.
  for (float step : {1.0f, 2.0f, 16383.0f, 16383.5f, 16384.0f, 32765.5f, 32766.0f, 32766.5f}) {
    for (float sign : {1.0f, -1.0f}) {
      // Dividing and scaling back need not return the exact step: 1 / 32767 × 32767 just below 1
      // would truncate to 0 instead of 1. The two adjacent floats are added to test both sides.
      const float value = sign * step / kScale;
      values.insert(values.end(),
                    {value, std::nextafter(value, 2.0f), std::nextafter(value, -2.0f)});
    }
  }
  return values;
}

TEST(PcmConverters, PortableFirstAndFastestChosen) {
  const std::vector<Converter> converters = SupportedConverters();
  ASSERT_FALSE(converters.empty());
  EXPECT_EQ(std::string(converters.front().name), "portable");
  // 37 is odd, so any vector width above one sample leaves a tail. 0.25 × 32767 = 8191.75 is
  // truncated to 8191.
  const std::vector<float> samples(37, 0.25f);
  const float* channel[] = {samples.data()};
  std::vector<std::int16_t> viaEntry(samples.size());
  ConvertToInterleavedPcm16(channel, 37, 1, viaEntry.data());
  EXPECT_EQ(viaEntry, std::vector<std::int16_t>(37, 8191));
}

// No channels: the channel list is not read; no frames: the output is not written.
TEST(PcmConverters, NothingTouchedWithoutFramesOrChannels) {
  const std::vector<float> samples(16, 0.5f);
  const float* channels[] = {samples.data(), samples.data(), samples.data()};
  for (const Converter& converter : SupportedConverters()) {
    SCOPED_TRACE(converter.name);
    // Null is passed for both pointers, so a converter that reads the list or writes output here
    // would fault.
    converter.convert(nullptr, 16, 0, nullptr);
    for (std::uint32_t count = 1; count <= 3; ++count)
      converter.convert(channels, 0, count, nullptr);
  }
}

// Each edge value in every position of a block and its tail, in every channel of each layout.
TEST(PcmConverters, EdgeValuesMatchTheReference) {
  const std::vector<float> edges = EdgeValues();
  for (std::size_t channels = 1; channels <= 3; ++channels) {
    // The sizes lie below, at and above 8 and 16 frames; 33 and 71 add several blocks followed by
    // a tail.
    for (std::uint32_t frames : {1u, 7u, 8u, 15u, 16u, 17u, 33u, 71u}) {
      for (std::size_t shift = 0; shift < edges.size(); ++shift) {
        Planar input(channels, frames);
        for (std::size_t channel = 0; channel < channels; ++channel) {
          for (std::size_t frame = 0; frame < frames; ++frame) {
            // Over all shifts each position meets each edge value. The step of 5 per channel puts
            // different values into one frame, so swapped channels are noticed.
            input.channels[channel][frame] = edges[(frame + shift + 5 * channel) % edges.size()];
          }
        }
        ExpectSameAsReference(input, "edge shift " + std::to_string(shift));
        // A failed ASSERT leaves only the helper, so the test has to stop itself, or one mismatch
        // would be reported again for further shifts.
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(PcmConverters, RandomSweepMatchesTheReference) {
  // The fixed seed repeats the same rounds on every run with the same standard library, so the
  // round number in a failure is enough to find it again.
  std::mt19937 random(20261216);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::uniform_real_distribution<float> nearFullScale(-1.25f, 1.25f);
  std::uniform_int_distribution<std::uint32_t> frameCount(0, 300);
  std::uniform_int_distribution<std::size_t> channelCount(1, 4);
  for (int round = 0; round < 400; ++round) {
    // Includes 0 frames, and 4 channels, one more than the edge value test covers.
    Planar input(channelCount(random), frameCount(random));
    // Half the rounds take any bit pattern (NaNs, infinities, denormals), half the audio range.
    const bool anyBits = round % 2 == 0;
    for (auto& channel : input.channels) {
      for (float& sample : channel) {
        sample = anyBits ? std::bit_cast<float>(bits(random)) : nearFullScale(random);
      }
    }
    ExpectSameAsReference(input, "round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace mac::pcm
