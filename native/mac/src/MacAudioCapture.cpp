// System capture: a tap on the audio engine's output node, delivered as PCM with the buffer's
// host time in milliseconds when the platform gives one, so that a host can pair it in time with
// the microphone.
#include "MacAudioCapture.h"

#include <utility>

#include "TapRules.h"

namespace mac {
namespace {

constexpr TapCaptureKind kSystemCapture{
    AudioNodeKind::Output,
    "Microphone permission is required to start system capture",
    kSystemCaptureFallbackFrames,
};

}  // namespace

MacAudioCapture::MacAudioCapture(CaptureSink output, Platform& backend)
    : TapCaptureEngine(kSystemCapture, std::move(output), backend) {}

}  // namespace mac
