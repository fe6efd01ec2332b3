// The seam between the engine and one release of webrtc-audio-processing: CMake compiles
// exactly one backend, the one over the copy built from third_party/ unless told to use the
// system's library (then chosen by the release it finds or the one it is told to use).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mossgate {

// The layout of one stream's 10 ms frames.
struct FrameFormat {
  int sampleRateHz = 0;
  size_t numChannels = 0;
  size_t framesPerChannel = 0;
};

// Capture in and out share one layout, reverse in and out another: the far end comes in the
// format the computer plays, the near end in the microphone's.
struct StreamFormats {
  FrameFormat capture;
  FrameFormat reverse;
};

// One processing instance. Every call returns the library's code: 0 on success, else an error
// or warning code, which the engine reports.
class ApmInstance {
 public:
  virtual ~ApmInstance() = default;
  virtual int Initialize(const StreamFormats& formats) = 0;
  virtual int SetStreamDelayMs(int delayMs) = 0;
  // Both take one interleaved frame in its stream's initialised format and process it in place.
  virtual int ProcessReverseStream(int16_t* frame) = 0;
  virtual int ProcessStream(int16_t* frame) = 0;
};

// Prepares the library process-wide on first use, then builds one instance configured for
// desktop echo cancellation; empty when the library yields none.
std::unique_ptr<ApmInstance> CreateApmInstance();

// A channel count far beyond any audio device would only exhaust memory inside the library, so
// every backend refuses it at Initialize with the library's kBadNumberChannelsError.
inline constexpr size_t kMaxSupportedChannels = 64;

// The rates the 2.x releases process. The 0.3 and 1.x libraries abort the process on some rates
// below this range (and 1.x hangs at 1 Hz), so every backend accepts such a format at Initialize,
// as 2.x does, and refuses each of its frames with the library's kBadSampleRateError.
inline constexpr int kMinSupportedRateHz = 8000;
inline constexpr int kMaxSupportedRateHz = 384000;

inline bool IsSupportedRate(int sampleRateHz) {
  return sampleRateHz >= kMinSupportedRateHz && sampleRateHz <= kMaxSupportedRateHz;
}

inline bool HasSupportedRates(const StreamFormats& formats) {
  return IsSupportedRate(formats.capture.sampleRateHz) &&
         IsSupportedRate(formats.reverse.sampleRateHz);
}

inline bool HasSupportedChannelCounts(const StreamFormats& formats) {
  return formats.capture.numChannels <= kMaxSupportedChannels &&
         formats.reverse.numChannels <= kMaxSupportedChannels;
}

}  // namespace mossgate
