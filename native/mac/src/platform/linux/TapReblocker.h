// Cuts the recorded stream of interleaved float blocks into tap buffers of exactly the requested
// frame count, one float array per channel, each stamped with the capture time of its first frame.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/AudioEngine.h"

namespace mac {

class TapReblocker {
 public:
  TapReblocker(std::uint32_t frameCount, std::uint32_t channelCount, double sampleRate, TapBlock block);

  // interleaved holds whole frames; captureTimeNs is the monotonic time of its first frame.
  void Push(const std::vector<float>& interleaved, std::uint64_t captureTimeNs);

 private:
  void Emit();

  std::uint32_t frameCount;
  double sampleRate;
  TapBlock block;
  std::vector<std::vector<float>> channels;  // pending frames, per channel
  std::uint32_t pendingFrames = 0;
  std::uint64_t firstFrameTimeNs = 0;
};

}  // namespace mac
