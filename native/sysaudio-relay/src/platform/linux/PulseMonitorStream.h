// The relay's audio stream on Linux: the default sink's monitor recorded as float32 blocks,
// each handed on in place, on the PulseAudio thread, as a one-buffer sample buffer with a steady
// monotonic-clock presentation time.
// It follows the default sink and server restarts; after kGiveUpAfter of failing to record it
// stops with an error.
#pragma once

#include <chrono>
#include <memory>

#include "platform/RelayPlatform.h"
#include "pulse_plumbing/DefaultDeviceRecorder.h"

namespace sysaudio_relay {

class PulseMonitorStream : public AudioStreamPlatform {
 public:
  static constexpr std::chrono::milliseconds kGiveUpAfter{10000};

  std::optional<CaptureError> start(const StreamConfiguration& configuration,
                                    SampleHandler onSample, StopHandler onStop) override;
  std::optional<CaptureError> stop() override;

 private:
  std::unique_ptr<pulse_plumbing::DefaultDeviceRecorder> recorder_;
};

}  // namespace sysaudio_relay
