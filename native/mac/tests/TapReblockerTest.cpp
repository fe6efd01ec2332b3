// Re-blocking of recorded interleaved blocks into exact tap buffers, referred to in place.
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "platform/linux/TapReblocker.h"

namespace mac {
namespace {

// Checks TapReblocker by pushing small blocks and recording what its callback receives before Push
// returns. The tests cover the samples and host time of each buffer, buffers longer than a block,
// and runs that point into the pushed storage. Deinterleave copies the samples out during the
// callback, so the results can be compared after later pushes.
struct Emitted {
  std::vector<std::vector<float>> channels;
  std::optional<std::uint64_t> hostTime;
};

// The buffer's frames, gathered from its runs, one array per channel.
std::vector<std::vector<float>> Deinterleave(const AudioBuffer& buffer) {
  // The samples come as interleaved runs, so the per-channel pointer must stay null.
  EXPECT_EQ(buffer.floatChannelData, nullptr);
  std::vector<std::vector<float>> channels(buffer.channelCount);
  for (const InterleavedFrames& run : buffer.interleavedRuns) {
    // Sample i belongs to channel i modulo the channel count: in stereo, 0 and 2 are left, 1 and 3
    // right.
    for (std::uint32_t i = 0; i < run.frames * buffer.channelCount; ++i) {
      channels[i % buffer.channelCount].push_back(run.samples[i]);
    }
  }
  for (const std::vector<float>& channel : channels) EXPECT_EQ(channel.size(), buffer.frameLength);
  return channels;
}

TEST(TapReblocker, CutsInterleavedBlocksIntoExactBuffers) {
  std::vector<Emitted> emitted;
  // Three frames per buffer, two channels, 1000 frames a second.
  TapReblocker reblocker(3, 2, 1000.0,
                         [&](const AudioBuffer& buffer, std::optional<std::uint64_t> hostTime) {
                           emitted.push_back({Deinterleave(buffer), hostTime});
                         });

  // Frames (L, R): 1..4 in a block at t=1 s, then 5..8 at t=2 s; 1 ms per frame.
  reblocker.Push({1, -1, 2, -2, 3, -3, 4, -4}, 1'000'000'000);
  // Frame 4 is left over and opens the next buffer.
  ASSERT_EQ(emitted.size(), 1u);
  reblocker.Push({5, -5, 6, -6, 7, -7, 8, -8}, 2'000'000'000);
  ASSERT_EQ(emitted.size(), 2u) << "frames 7 and 8 wait for a third";

  EXPECT_EQ(emitted[0].channels, (std::vector<std::vector<float>>{{1, 2, 3}, {-1, -2, -3}}));
  EXPECT_EQ(emitted[0].hostTime, 1'000'000'000u);
  EXPECT_EQ(emitted[1].channels, (std::vector<std::vector<float>>{{4, 5, 6}, {-4, -5, -6}}));
  // Frame 4 lies three frames into the block of 1 s, so 3 ms are added; the second block's time is
  // not used.
  EXPECT_EQ(emitted[1].hostTime, 1'003'000'000u) << "the time of frame 4, the buffer's first";

  reblocker.Push({9, -9}, 3'000'000'000);
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_EQ(emitted[2].channels[0], (std::vector<float>{7, 8, 9}));
  // Frame 7 is two frames into the block of 2 s.
  EXPECT_EQ(emitted[2].hostTime, 2'002'000'000u);
}

TEST(TapReblocker, ABufferLargerThanABlockSpansSeveralPushes) {
  std::vector<std::uint32_t> lengths;
  TapReblocker reblocker(960, 1, 48000.0,
                         [&](const AudioBuffer& buffer, std::optional<std::uint64_t>) {
                           lengths.push_back(buffer.frameLength);
                         });
  // Five blocks of 480 make 2400 frames: two buffers of 960, with 480 still waiting.
  for (int block = 0; block < 5; ++block) reblocker.Push(std::vector<float>(480, 0.5f), 1 + block);
  EXPECT_EQ(lengths, (std::vector<std::uint32_t>{960, 960}));
}

TEST(TapReblocker, BuffersReferToTheRecordedBlocksInPlace) {
  std::vector<std::vector<const float*>> runStarts;
  TapReblocker reblocker(4, 1, 1000.0,
                         [&](const AudioBuffer& buffer, std::optional<std::uint64_t>) {
                           std::vector<const float*>& starts = runStarts.emplace_back();
                           for (const InterleavedFrames& run : buffer.interleavedRuns)
                             starts.push_back(run.samples);
                         });
  std::vector<float> first{1, 2, 3};
  std::vector<float> second{4, 5, 6, 7, 8, 9};
  // Taken before the moves: a moved vector hands over its storage, so these addresses still
  // identify the samples.
  const float* firstData = first.data();
  const float* secondData = second.data();
  reblocker.Push(std::move(first), 1);
  reblocker.Push(std::move(second), 2);
  // The first buffer needs 1 to 3 and then 4, hence two runs; the second holds 5 to 8 in one run
  // that starts at the second sample. The 9 stays behind.
  EXPECT_EQ(runStarts,
            (std::vector<std::vector<const float*>>{{firstData, secondData}, {secondData + 1}}));
}

}  // namespace
}  // namespace mac
