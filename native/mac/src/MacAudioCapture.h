// System capture: a tap on the audio engine's output node, delivered as PCM with the buffer's
// host time when the platform gives one.
#pragma once

#include "TapCaptureEngine.h"

namespace mac {

class MacAudioCapture final : public TapCaptureEngine {
 public:
  MacAudioCapture(CaptureSink output, Platform& backend);
};

}  // namespace mac
