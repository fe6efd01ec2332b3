// Re-blocking of recorded interleaved blocks into exact per-channel tap buffers.
#include <gtest/gtest.h>

#include <vector>

#include "platform/linux/TapReblocker.h"

namespace mac {
namespace {

// Small blocks with known samples and times go into a TapReblocker, and its callback records what
// comes out. One test checks samples per channel and the time of the first frame, the other only
// buffer lengths. Emitted holds copies, because the memory behind a buffer is lent for the
// callback alone.
struct Emitted {
  std::vector<std::vector<float>> channels;
  std::optional<std::uint64_t> hostTime;
};

TEST(TapReblocker, CutsInterleavedBlocksIntoExactPerChannelBuffers) {
  std::vector<Emitted> emitted;
  TapReblocker reblocker(3, 2, 1000.0, [&](const AudioBuffer& buffer, std::optional<std::uint64_t> hostTime) {
    Emitted e{std::vector<std::vector<float>>(buffer.channelCount), hostTime};
    for (std::uint32_t c = 0; c < buffer.channelCount; ++c) {
      e.channels[c].assign(buffer.floatChannelData[c], buffer.floatChannelData[c] + buffer.frameLength);
    }
    emitted.push_back(e);
  });

  // Frames (L, R): 1..4 in a block at t=1 s, then 5..8 at t=2 s; 1 ms per frame.
  reblocker.Push({1, -1, 2, -2, 3, -3, 4, -4}, 1'000'000'000);
  // Four frames came in and a buffer takes three, so frame 4 stays behind to open the next buffer.
  ASSERT_EQ(emitted.size(), 1u);
  reblocker.Push({5, -5, 6, -6, 7, -7, 8, -8}, 2'000'000'000);
  ASSERT_EQ(emitted.size(), 2u) << "frames 7 and 8 wait for a third";

  EXPECT_EQ(emitted[0].channels, (std::vector<std::vector<float>>{{1, 2, 3}, {-1, -2, -3}}));
  EXPECT_EQ(emitted[0].hostTime, 1'000'000'000u);
  EXPECT_EQ(emitted[1].channels, (std::vector<std::vector<float>>{{4, 5, 6}, {-4, -5, -6}}));
  EXPECT_EQ(emitted[1].hostTime, 1'003'000'000u) << "the time of frame 4, the buffer's first";

  // Frame 9 completes the buffer begun by 7 and 8. Frame 7 had index 2 in the block at 2 s, hence
  // 2 s + 2 ms.
  reblocker.Push({9, -9}, 3'000'000'000);
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_EQ(emitted[2].channels[0], (std::vector<float>{7, 8, 9}));
  EXPECT_EQ(emitted[2].hostTime, 2'002'000'000u);
}

TEST(TapReblocker, ABufferLargerThanABlockSpansSeveralPushes) {
  std::vector<std::uint32_t> lengths;
  TapReblocker reblocker(960, 1, 48000.0, [&](const AudioBuffer& buffer, std::optional<std::uint64_t>) {
    lengths.push_back(buffer.frameLength);
  });
  // Five blocks of 480 are 2400 frames: buffers leave after the second and fourth push, and 480
  // frames remain pending.
  for (int block = 0; block < 5; ++block) reblocker.Push(std::vector<float>(480, 0.5f), 1 + block);
  EXPECT_EQ(lengths, (std::vector<std::uint32_t>{960, 960}));
}

}  // namespace
}  // namespace mac
