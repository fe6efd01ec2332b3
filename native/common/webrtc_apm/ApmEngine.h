// Echo cancellation with noise suppression on 10 ms frames of interleaved 16-bit PCM: one
// processing instance configured for desktop use, fed the far-end and the near-end streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace mossgate {

struct ApmConfig {
  int32_t sampleRateHz;
  int32_t numChannels;
  int32_t streamDelayMs;
  // The far-end (reverse) stream's own format, for a computer that plays in another rate or
  // channel layout than the microphone records; absent, the near end's.
  std::optional<int32_t> reverseSampleRateHz = std::nullopt;
  std::optional<int32_t> reverseNumChannels = std::nullopt;
};

// Used from one thread at a time. Errors are thrown as std::invalid_argument (bad arguments,
// frames of the wrong length) and std::runtime_error (the library refused a call).
class ApmEngine {
 public:
  explicit ApmEngine(ApmConfig config);
  ~ApmEngine();
  ApmEngine(const ApmEngine&) = delete;
  ApmEngine& operator=(const ApmEngine&) = delete;

  // A new processing instance from the same formats and last stored delay.
  void Reset();
  void SetStreamDelayMs(int delayMs);
  // Counts are 16-bit samples of all channels together; each call takes exactly one frame of
  // its own stream. The far-end frame is copied into the engine's own memory: the caller's is
  // never written.
  void ProcessReverseStream(const int16_t* samples, size_t sampleCount);
  std::vector<int16_t> ProcessCaptureStream(const int16_t* samples, size_t sampleCount) const;
  // The same far-end call on bytes at any address, such as a JavaScript Buffer's; byteCount
  // must be ReverseBytesPerFrame().
  void ProcessReverseStreamBytes(const void* bytes, size_t byteCount);
  // Processes the frame where it lies, overwriting it with the cleaned samples: no copy and
  // nothing allocated.
  void ProcessCaptureStreamInPlace(int16_t* samples, size_t sampleCount);
  // A near-end (capture) frame.
  size_t SamplesPerFrame() const;
  size_t BytesPerFrame() const;
  // A far-end (reverse) frame: the same as a capture frame unless the reverse format differs.
  size_t ReverseSamplesPerFrame() const;
  size_t ReverseBytesPerFrame() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace mossgate
