// The JavaScript classes Capture (system audio) and MicrophoneCapture.
#pragma once

#include "MacAudioCapture.h"
#include "MacMicrophoneCapture.h"
#include "TapCaptureWrapper.h"

namespace mac {

// Binds the two tap engines to JavaScript by pairing each with its own constant strings; the
// behaviour comes from TapCaptureWrapper. Each class passes itself as the first template argument,
// which lets the base reach these constants without virtual calls.
class CaptureWrapper final : public TapCaptureWrapper<CaptureWrapper, MacAudioCapture> {
 public:
  using TapCaptureWrapper::TapCaptureWrapper;
  static constexpr const char* kClassName = "Capture";
  static constexpr const char* kDataResource = "macos-capture-data";
  static constexpr const char* kFormatResource = "macos-capture-format";
  static constexpr const char* kErrorResource = "macos-capture-error";
};

// Differs from CaptureWrapper only in its strings and its engine, which taps the input node
// instead of the output node.
class MicrophoneCaptureWrapper final
    : public TapCaptureWrapper<MicrophoneCaptureWrapper, MacMicrophoneCapture> {
 public:
  using TapCaptureWrapper::TapCaptureWrapper;
  static constexpr const char* kClassName = "MicrophoneCapture";
  static constexpr const char* kDataResource = "macos-mic-data";
  static constexpr const char* kFormatResource = "macos-mic-format";
  static constexpr const char* kErrorResource = "macos-mic-error";
};

}  // namespace mac
