// The process-tap probe on PulseAudio: taps are supported; creating the probe tap opens a mono
// record stream on the default sink's monitor and closes it at once.
#pragma once

#include "platform/ProcessTapProbe.h"

namespace mac {

class PulseProcessTapProbe final : public ProcessTapProbe {
 public:
  bool SystemSupportsProcessTaps() override { return true; }
  // Status 0 and no tap left to destroy, or the negated server error code with the server's text.
  ProcessTapCreation CreateProcessTap(const ProcessTapDescription& description) override;
  void DestroyProcessTap(std::uint32_t) override {}
};

}  // namespace mac
