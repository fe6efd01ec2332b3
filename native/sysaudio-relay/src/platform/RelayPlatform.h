// What the relay needs from the system: the screen-capture permission and an audio stream
// that delivers sample buffers (records in SampleBufferRecords.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "SampleBufferRecords.h"

namespace sysaudio_relay {

// The stream that SCKAudioCapture drives; one per capture.
class AudioStreamPlatform {
 public:
  using SampleHandler = std::function<void(const SampleBuffer& buffer, StreamOutputType type)>;
  using StopHandler = std::function<void(const CaptureError& error)>;

  virtual ~AudioStreamPlatform() = default;
  // Starts delivering sample buffers to onSample, one at a time, in order, on one thread at a
  // time, which onSample must never block; a stream that breaks later calls onStop once, from
  // any thread.
  virtual std::optional<CaptureError> start(const StreamConfiguration& configuration,
                                            SampleHandler onSample, StopHandler onStop) = 0;
  virtual std::optional<CaptureError> stop() = 0;
};

class RelayPlatform {
 public:
  virtual ~RelayPlatform() = default;
  virtual bool preflightScreenCaptureAccess() = 0;
  virtual bool requestScreenCaptureAccess() = 0;
  virtual std::unique_ptr<AudioStreamPlatform> makeAudioStream() = 0;
};

}  // namespace sysaudio_relay
