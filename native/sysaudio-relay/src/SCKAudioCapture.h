// System-audio capture: drives the platform stream and turns each audio sample buffer into one
// block of interleaved bytes with its rate, channel count, format tag and timestamp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "SampleBufferRecords.h"
#include "platform/RelayPlatform.h"

namespace sysaudio_relay {

class SCKAudioCapture {
 public:
  using AudioDataHandler =
      std::function<void(std::span<const uint8_t> data, int64_t sampleRate, int64_t channels,
                         int64_t formatTag, uint64_t timestampNs)>;
  using ErrorHandler = std::function<void(const std::string& description)>;

  explicit SCKAudioCapture(std::unique_ptr<AudioStreamPlatform> stream);

  // Set before start and left alone while the stream runs.
  AudioDataHandler onAudioData;
  ErrorHandler onError;

  std::optional<CaptureError> start();
  std::optional<CaptureError> stop();

  // The sample handler: called by the platform for every delivered buffer, on its serial thread.
  void handleSampleBuffer(const SampleBuffer& buffer, StreamOutputType type) const;

  static CaptureError noDisplaysError();

 private:
  std::unique_ptr<AudioStreamPlatform> stream_;
  bool started_ = false;
};

// 2 for 32-bit floats, 1 for everything else.
int64_t formatTagFor(const StreamDescription& description);
// Nanoseconds of a valid, non-negative time that fits, truncated toward zero; 0 otherwise.
uint64_t timestampNsFrom(const PresentationTime& time);
// The buffer list as one block of interleaved bytes; empty when nothing usable is there. A
// single buffer is passed on in place; separate channels are interleaved into storage.
std::span<const uint8_t> extractAudioData(std::span<const AudioBuffer> buffers, int64_t formatTag,
                                          std::vector<uint8_t>& storage);

}  // namespace sysaudio_relay
