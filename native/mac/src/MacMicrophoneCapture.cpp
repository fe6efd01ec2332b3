// Microphone capture: a tap on the audio engine's input node, delivered as PCM with the
// buffer's host time in milliseconds when the platform gives one.
#include "MacMicrophoneCapture.h"

#include <utility>

#include "TapRules.h"

namespace mac {
namespace {

constexpr TapCaptureKind kMicrophoneCapture{
    AudioNodeKind::Input,
    "Microphone permission is required to start microphone capture",
    kMicrophoneFallbackFrames,
};

}  // namespace

MacMicrophoneCapture::MacMicrophoneCapture(CaptureSink output, Platform& backend)
    : TapCaptureEngine(kMicrophoneCapture, std::move(output), backend) {}

}  // namespace mac
