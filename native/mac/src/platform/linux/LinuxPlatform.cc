// Placeholder Linux backend: answers the permission questions and makes engines whose start
// fails with a clear error, until the real audio backend takes its place.
#include <memory>

#include "platform/Platform.h"
#include "platform/PlatformExports.h"

namespace mac {
namespace {

// Supplies a Platform whose microphone answers are positive while audio, device and screen-capture
// requests report nothing available. One object serves as the platform and as the five interfaces
// it hands out, whereas engines and listeners are fresh objects owned by the caller. Nothing here
// keeps state, so no call changes what a later one returns.
constexpr const char* kNoBackendError = "No audio capture backend is available on Linux yet";

class UnavailableAudioEngine final : public AudioEngine {
 public:
  // Sample rate comes first, then channels: 48000 Hz stereo here and mono for input, answered
  // without asking any device.
  AudioFormat OutputFormat() override { return {48000, 2}; }
  std::optional<AudioFormat> InputFormat() override { return AudioFormat{48000, 1}; }
  // The block is dropped, so no buffer reaches it and RemoveTap has nothing to undo.
  void InstallTap(AudioNodeKind, std::uint32_t, const AudioFormat&, TapBlock) override {}
  void RemoveTap(AudioNodeKind) override {}
  void Prepare() override {}
  EngineStartResult Start() override { return {false, kNoBackendError}; }
  void Stop() override {}
};

class UnavailableDeviceListener final : public DefaultDeviceListener {
 public:
  // The callback is discarded uncalled, and the non-zero status tells the caller that nothing was
  // registered.
  std::int32_t Add(const PropertyAddress&, std::function<void()>) override { return -1; }
  void Remove() override {}
};

// The interfaces after Platform are private bases, so outside code reaches them only through the
// accessors, where converting *this is allowed.
class LinuxPlatform final : public Platform,
                            MicrophoneAuthorization,
                            HostClock,
                            AudioDeviceProperties,
                            ScreenCapturePermission,
                            ProcessTapProbe {
 public:
  MicrophoneAuthorization& Microphone() override { return *this; }
  std::unique_ptr<AudioEngine> CreateAudioEngine() override { return std::make_unique<UnavailableAudioEngine>(); }
  HostClock& Clock() override { return *this; }
  AudioDeviceProperties& Devices() override { return *this; }
  std::unique_ptr<DefaultDeviceListener> CreateDeviceListener(std::string_view) override {
    return std::make_unique<UnavailableDeviceListener>();
  }
  ScreenCapturePermission& ScreenCapture() override { return *this; }
  ProcessTapProbe& ProcessTaps() override { return *this; }

 private:
  AuthorizationStatus Status() override { return AuthorizationStatus::Authorized; }
  bool RequestAccess() override { return true; }
  // Host time is passed through as nanoseconds: 1000 in gives 1000 out.
  std::uint64_t HostTimeToNanos(std::uint64_t hostTime) override { return hostTime; }
  std::optional<std::uint32_t> DefaultDevice(const PropertyAddress&) override { return std::nullopt; }
  std::optional<std::string> DeviceName(std::uint32_t) override { return std::nullopt; }
  bool Preflight() override { return false; }
  bool Request() override { return false; }
  bool SystemSupportsProcessTaps() override { return false; }
  // Reports failure with status -1; as no tap is ever made, DestroyProcessTap can stay empty.
  ProcessTapCreation CreateProcessTap(const ProcessTapDescription&) override { return {-1, 0}; }
  void DestroyProcessTap(std::uint32_t) override {}
};

}  // namespace

Platform& CurrentPlatform() {
  // Built on the first call, and every call returns this same object.
  static LinuxPlatform platform;
  return platform;
}

void AddPlatformExports(Napi::Env, Napi::Object) {}

}  // namespace mac
