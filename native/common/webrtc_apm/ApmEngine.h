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
  void ProcessReverseStream(const int16_t* samples, size_t sampleCount);
  std::vector<int16_t> ProcessCaptureStream(const int16_t* samples, size_t sampleCount) const;
  size_t SamplesPerFrame() const;
  size_t BytesPerFrame() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace mossgate
