// Seam: every platform service the addon uses. Exactly one backend (platform/linux or
// platform/fake) is linked into an addon target and defines CurrentPlatform.
#pragma once

#include <memory>
#include <string_view>

#include "platform/AudioDeviceProperties.h"
#include "platform/AudioEngine.h"
#include "platform/DefaultDeviceListener.h"
#include "platform/HostClock.h"
#include "platform/MicrophoneAuthorization.h"
#include "platform/ProcessTapProbe.h"
#include "platform/ScreenCapturePermission.h"

namespace mac {

class Platform {
 public:
  virtual ~Platform() = default;
  virtual MicrophoneAuthorization& Microphone() = 0;
  virtual std::unique_ptr<AudioEngine> CreateAudioEngine() = 0;  // null when none could be made
  virtual HostClock& Clock() = 0;
  virtual AudioDeviceProperties& Devices() = 0;
  // A new serial queue with the given label, ready for one listener.
  virtual std::unique_ptr<DefaultDeviceListener> CreateDeviceListener(
      std::string_view queueLabel) = 0;
  virtual ScreenCapturePermission& ScreenCapture() = 0;
  virtual ProcessTapProbe& ProcessTaps() = 0;
};

Platform& CurrentPlatform();

}  // namespace mac
