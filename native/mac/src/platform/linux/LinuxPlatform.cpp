// The shipped Linux backend: PulseAudio (or PipeWire's PulseAudio server) behind every audio
// seam. Linux has no microphone or screen-recording gate, so those answer "granted".
#include <memory>

#include "platform/Platform.h"
#include "platform/PlatformExports.h"
#include "platform/linux/PulseAudioEngine.h"
#include "platform/linux/PulseDeviceListener.h"
#include "platform/linux/PulseDeviceProperties.h"
#include "platform/linux/PulseProcessTapProbe.h"

namespace mac {
namespace {

class LinuxPlatform final : public Platform,
                            MicrophoneAuthorization,
                            HostClock,
                            ScreenCapturePermission {
 public:
  MicrophoneAuthorization& Microphone() override { return *this; }
  std::unique_ptr<AudioEngine> CreateAudioEngine() override {
    return std::make_unique<PulseAudioEngine>();
  }
  HostClock& Clock() override { return *this; }
  AudioDeviceProperties& Devices() override { return devices; }
  std::unique_ptr<DefaultDeviceListener> CreateDeviceListener(std::string_view) override {
    return std::make_unique<PulseDeviceListener>();
  }
  ScreenCapturePermission& ScreenCapture() override { return *this; }
  ProcessTapProbe& ProcessTaps() override { return taps; }

 private:
  AuthorizationStatus Status() override { return AuthorizationStatus::Authorized; }
  bool RequestAccess() override { return true; }
  // Tap buffers are stamped with CLOCK_MONOTONIC nanoseconds already.
  std::uint64_t HostTimeToNanos(std::uint64_t hostTime) override { return hostTime; }
  bool Preflight() override { return true; }
  bool Request() override { return true; }

  PulseDeviceProperties devices;
  PulseProcessTapProbe taps;
};

}  // namespace

Platform& CurrentPlatform() {
  static LinuxPlatform platform;
  return platform;
}

void AddPlatformExports(Napi::Env, Napi::Object) {}

}  // namespace mac
