// Microphone capture: a tap on the audio engine's input node, delivered as PCM with the
// buffer's host time in milliseconds when the platform gives one.
#pragma once

#include "TapCaptureEngine.h"

namespace mac {

class MacMicrophoneCapture final : public TapCaptureEngine {
 public:
  MacMicrophoneCapture(CaptureSink output, Platform& backend);
};

}  // namespace mac
