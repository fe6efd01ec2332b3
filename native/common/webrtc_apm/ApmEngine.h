// Echo cancellation with noise suppression on 10 ms frames of interleaved 16-bit PCM: one
// processing instance configured for desktop use, fed the far-end and the near-end streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace mossgate {

struct ApmConfig {
  int32_t sampleRateHz;
  int32_t numChannels;
  int32_t streamDelayMs;
};

// Used from one thread at a time. Errors are thrown as std::invalid_argument (bad arguments,
// frames of the wrong length) and std::runtime_error (the library refused a call).
class ApmEngine {
 public:
  explicit ApmEngine(ApmConfig config);
  ~ApmEngine();
  ApmEngine(const ApmEngine&) = delete;
  ApmEngine& operator=(const ApmEngine&) = delete;

  // A new processing instance from the same rate, channels and last stored delay.
  void Reset();
  void SetStreamDelayMs(int delayMs);
  // Counts are 16-bit samples of all channels together; each call takes exactly one frame.
  // The far-end frame is copied into the engine's own memory: the caller's is never written.
  void ProcessReverseStream(const int16_t* samples, size_t sampleCount);
  std::vector<int16_t> ProcessCaptureStream(const int16_t* samples, size_t sampleCount) const;
  // The same far-end call on bytes at any address, such as a JavaScript Buffer's; byteCount
  // must be BytesPerFrame().
  void ProcessReverseStreamBytes(const void* bytes, size_t byteCount);
  // Processes the frame where it lies, overwriting it with the cleaned samples: no copy and
  // nothing allocated.
  void ProcessCaptureStreamInPlace(int16_t* samples, size_t sampleCount);
  size_t SamplesPerFrame() const;
  size_t BytesPerFrame() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace mossgate
