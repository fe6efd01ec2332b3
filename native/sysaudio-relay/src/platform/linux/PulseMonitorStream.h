// The relay's audio stream on Linux: the default sink's monitor recorded as float32 blocks,
// each handed on as a one-buffer sample buffer with a monotonic-clock presentation time.
#pragma once

#include <memory>

#include "platform/relay_platform.h"
#include "pulse_plumbing/pulse_connection.h"
#include "pulse_plumbing/record_stream.h"

class PulseMonitorStream : public AudioStreamPlatform {
 public:
  std::optional<CaptureError> start(const StreamConfiguration& configuration,
                                    SampleHandler onSample, StopHandler onStop) override;
  std::optional<CaptureError> stop() override;

 private:
  std::unique_ptr<pulse_plumbing::PulseConnection> connection_;
  std::unique_ptr<pulse_plumbing::RecordStream> stream_;
};
