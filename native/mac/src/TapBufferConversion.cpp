// A tapped buffer, per-channel or as interleaved runs, into an owned block of interleaved PCM.
#include "TapBufferConversion.h"

#include <algorithm>
#include <cstddef>

#include "PcmConversion.h"

namespace mac {

// Interleaved float maps to interleaved PCM sample by sample, so each run converts as one
// channel of all its samples: the same rounding and clipping as the per-channel form.
PcmBlock ConvertTapBuffer(const AudioBuffer& buffer) {
  PcmBlock block = PcmBlock::Allocate(std::size_t{buffer.frameLength} * buffer.channelCount);
  std::int16_t* out = block.samples.get();
  if (buffer.floatChannelData != nullptr) {
    ConvertToInterleavedPcm16(buffer.floatChannelData, buffer.frameLength, buffer.channelCount,
                              out);
    return block;
  }
  std::uint32_t framesLeft = buffer.frameLength;
  for (const InterleavedFrames& run : buffer.interleavedRuns) {
    const std::uint32_t frames = std::min(run.frames, framesLeft);
    ConvertToInterleavedPcm16(&run.samples, frames * buffer.channelCount, 1, out);
    out += std::size_t{frames} * buffer.channelCount;
    framesLeft -= frames;
  }
  // Runs short of the frame length never hand uninitialised memory on.
  std::fill(out, block.samples.get() + block.count, std::int16_t{0});
  return block;
}

}  // namespace mac
