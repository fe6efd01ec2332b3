// System capture: a tap on the audio engine's output node, delivered as PCM without timestamps.
#include "MacAudioCapture.h"

#include <utility>

#include "TapRules.h"

namespace mac {
namespace {

constexpr TapCaptureKind kSystemCapture{
    AudioNodeKind::Output,
    "Microphone permission is required to start system capture",
    kSystemCaptureFallbackFrames,
    false,
};

}  // namespace

MacAudioCapture::MacAudioCapture(CaptureSink output, Platform& backend)
    : TapCaptureEngine(kSystemCapture, std::move(output), backend) {}

}  // namespace mac
