// Cuts the recorded stream of interleaved float blocks into tap buffers of exactly the requested
// frame count, each stamped with the capture time of its first frame. The blocks are kept as they
// came and a buffer refers to its frames in place, so the samples are not copied on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/AudioEngine.h"

namespace mac {

class TapReblocker {
 public:
  TapReblocker(std::uint32_t frameCount, std::uint32_t channelCount, double sampleRate,
               TapBlock block);

  // interleaved holds whole frames; captureTimeNs is the monotonic time of its first frame.
  void Push(std::vector<float> interleaved, std::uint64_t captureTimeNs);

 private:
  struct HeldBlock {
    std::vector<float> samples;
    std::uint64_t captureTimeNs;
  };

  std::size_t FramesOf(const HeldBlock& recorded) const {
    return recorded.samples.size() / channelCount;
  }
  void Emit();

  std::uint32_t frameCount;
  std::uint32_t channelCount;
  double sampleRate;
  TapBlock block;
  std::deque<HeldBlock> held;           // blocks with frames not yet emitted, oldest first
  std::size_t frontFramesUsed = 0;      // frames of the oldest block already emitted
  std::size_t pendingFrames = 0;        // frames held and not yet emitted
  std::vector<InterleavedFrames> runs;  // the runs of the buffer being emitted, reused
};

}  // namespace mac
