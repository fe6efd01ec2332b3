// TapReblocker: keeps the recorded blocks and emits every full buffer as runs over them.
#include "platform/linux/TapReblocker.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace mac {

// Recorded blocks wait in a queue, and each buffer of frameCount frames is described by runs that
// point into them. Push queues a block and calls Emit while enough frames are pending; Emit builds
// the runs, calls the callback, then drops the used frames. The runs are good only during that
// call. A frame count of 0 becomes 1, or the loop in Push would not end.
TapReblocker::TapReblocker(std::uint32_t frames, std::uint32_t channels, double rate,
                           TapBlock tapBlock)
    : frameCount(frames == 0 ? 1 : frames),
      channelCount(channels),
      sampleRate(rate),
      block(std::move(tapBlock)) {}

void TapReblocker::Push(std::vector<float> interleaved, std::uint64_t captureTimeNs) {
  // FramesOf divides by channelCount, and a block without a whole frame would lend its time to a
  // later buffer.
  if (channelCount == 0 || interleaved.size() < channelCount) {
    return;
  }
  held.push_back(HeldBlock{std::move(interleaved), captureTimeNs});
  pendingFrames += FramesOf(held.back());
  while (pendingFrames >= frameCount) {
    Emit();
  }
}

void TapReblocker::Emit() {
  const HeldBlock& first = held.front();
  const std::uint64_t firstFrameTimeNs =
      first.captureTimeNs +
      static_cast<std::uint64_t>(static_cast<double>(frontFramesUsed) * 1e9 / sampleRate);

  runs.clear();
  std::size_t framesLeft = frameCount;
  std::size_t offset = frontFramesUsed;
  // With 3-frame buffers and 4-frame blocks, the second buffer takes 1 frame at offset 3, then 2
  // from the next block at offset 0.
  for (auto it = held.begin(); framesLeft > 0; ++it, offset = 0) {
    const std::size_t frames = std::min(FramesOf(*it) - offset, framesLeft);
    runs.push_back(
        {it->samples.data() + offset * channelCount, static_cast<std::uint32_t>(frames)});
    framesLeft -= frames;
  }
  AudioBuffer buffer{frameCount, channelCount, nullptr, runs};
  block(buffer,
        firstFrameTimeNs == 0 ? std::nullopt : std::optional<std::uint64_t>(firstFrameTimeNs));

  // Only now may the emitted blocks go: the buffer referred to them.
  std::size_t framesToDrop = frameCount;
  while (framesToDrop > 0) {
    const std::size_t left = FramesOf(held.front()) - frontFramesUsed;
    if (left > framesToDrop) {
      frontFramesUsed += framesToDrop;
      break;
    }
    framesToDrop -= left;
    held.pop_front();
    frontFramesUsed = 0;
  }
  pendingFrames -= frameCount;
}

}  // namespace mac
