// TapReblocker: de-interleaves into per-channel arrays and emits every full buffer.
#include "platform/linux/TapReblocker.h"

#include <utility>

namespace mac {

// Every sample is copied out of its interleaved block into an array per channel, and a full set of
// frameCount frames goes to the callback. Push fills the arrays and calls Emit at the last frame;
// Emit lends out pointers to them, and later frames overwrite the same memory, so the callback
// must copy what it keeps. A frame count of 0 becomes 1.
TapReblocker::TapReblocker(std::uint32_t frames, std::uint32_t channelCount, double rate, TapBlock tapBlock)
    : frameCount(frames == 0 ? 1 : frames),
      sampleRate(rate),
      block(std::move(tapBlock)),
      channels(channelCount, std::vector<float>(frameCount)) {}

void TapReblocker::Push(const std::vector<float>& interleaved, std::uint64_t captureTimeNs) {
  const std::size_t channelCount = channels.size();
  if (channelCount == 0) {
    return;
  }

  const std::size_t frames = interleaved.size() / channelCount;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    if (pendingFrames == 0) {
      // At 1000 Hz, index 3 of a block stamped 1 s gives 1,003,000,000 ns.
      firstFrameTimeNs = captureTimeNs + static_cast<std::uint64_t>(static_cast<double>(frame) * 1e9 / sampleRate);
    }
    for (std::size_t channel = 0; channel < channelCount; ++channel) {
      channels[channel][pendingFrames] = interleaved[frame * channelCount + channel];
    }
    if (++pendingFrames == frameCount) {
      Emit();
    }
  }
}

void TapReblocker::Emit() {
  std::vector<const float*> channelData;
  channelData.reserve(channels.size());
  for (const std::vector<float>& channel : channels) {
    channelData.push_back(channel.data());
  }
  const AudioBuffer buffer{frameCount, static_cast<std::uint32_t>(channels.size()), channelData.data()};
  // Filling restarts at index 0; the arrays keep their size.
  pendingFrames = 0;
  block(buffer, firstFrameTimeNs == 0 ? std::nullopt : std::optional<std::uint64_t>(firstFrameTimeNs));
}

}  // namespace mac
