// Scriptable platform for tests: tests set what the system answers, deliver tapped buffers and
// change default devices through the control object; the engines cannot tell it from a real one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Platform.h"

namespace mac::fake {

class FakeAudioEngine;
class FakeDeviceListener;

// What the fake system answers; set from the JavaScript thread only.
struct FakeScript {
  AuthorizationStatus authorization = AuthorizationStatus::Authorized;
  bool promptGrants = true;
  bool engineCreation = true;
  AudioFormat outputFormat{48000, 2};
  std::optional<AudioFormat> inputFormat = AudioFormat{48000, 1};
  bool startFails = false;
  std::optional<std::string> startError;
  std::int32_t listenerStatus = 0;
  bool screenCapturePreflight = false;
  bool screenCaptureRequest = false;
  bool processTapsSupported = true;
  std::int32_t processTapStatus = 0;
  std::uint32_t processTapId = 77;
  std::string processTapFailure;
};

// A device as the fake reports it; an absent id means the read fails, an absent name that
// the name (and the rest of its route) cannot be read.
struct FakeDevice {
  FakeDevice() = default;
  FakeDevice(std::optional<std::uint32_t> deviceId, std::optional<std::string> deviceName)
      : id(deviceId), name(std::move(deviceName)) {}

  std::optional<std::uint32_t> id = 1;
  std::optional<std::string> name = "Desk Speakers";
  std::string activePortName;
  std::string activePortType;
  std::string formFactor;
  std::string bus;
};

struct FakeTapRecord {
  AudioNodeKind node = AudioNodeKind::Output;
  std::uint32_t frameCount = 0;
  AudioFormat format;
};

// Counters that tests read back.
struct FakeCounters {
  std::uint32_t enginesCreated = 0;
  std::uint32_t prompts = 0;
  std::uint32_t tapsInstalled = 0;
  std::optional<FakeTapRecord> lastTap;
  std::uint32_t processTapsCreated = 0;
  std::uint32_t processTapsDestroyed = 0;
  std::string lastProcessTapName;
};

// One buffer to deliver: per-channel samples and an optional host time.
struct FakeBuffer {
  std::vector<std::vector<float>> channels;
  std::uint32_t frames = 0;
  std::optional<std::uint64_t> hostTime;
};

class FakePlatform final : public Platform,
                           MicrophoneAuthorization,
                           HostClock,
                           AudioDeviceProperties,
                           ScreenCapturePermission,
                           ProcessTapProbe {
 public:
  static FakePlatform& Instance();

  MicrophoneAuthorization& Microphone() override { return *this; }
  std::unique_ptr<AudioEngine> CreateAudioEngine() override;
  HostClock& Clock() override { return *this; }
  AudioDeviceProperties& Devices() override { return *this; }
  std::unique_ptr<DefaultDeviceListener> CreateDeviceListener(std::string_view queueLabel) override;
  ScreenCapturePermission& ScreenCapture() override { return *this; }
  ProcessTapProbe& ProcessTaps() override { return *this; }

  // Control, from the JavaScript thread.
  FakeScript& Script() { return script; }
  const FakeCounters& Counters() const { return counters; }
  void Reset();
  // Hands the buffer to every live tap on the node; false when there is none.
  bool Deliver(AudioNodeKind node, const FakeBuffer& buffer, bool continuous);
  // Sets the default device of a flow and calls every listener watching it, telling it that
  // another device is the default or that the default device changed itself.
  void ChangeDefaultDevice(bool render, const FakeDevice& device,
                           DefaultDeviceChange change = DefaultDeviceChange::Device);
  std::uint32_t LiveEngines() const { return static_cast<std::uint32_t>(engines.size()); }
  std::uint32_t RegisteredListeners() const;

  // Bookkeeping from the fake engines and listeners, on the JavaScript thread.
  void EngineCreated(FakeAudioEngine* engine);
  void EngineDestroyed(FakeAudioEngine* engine);
  void TapInstalled(const FakeTapRecord& tap);
  void ListenerCreated(FakeDeviceListener* listener);
  void ListenerDestroyed(FakeDeviceListener* listener);

 private:
  AuthorizationStatus Status() override { return script.authorization; }
  bool RequestAccess() override;
  std::uint64_t HostTimeToNanos(std::uint64_t hostTime) override { return hostTime; }
  std::optional<std::uint32_t> DefaultDevice(const PropertyAddress& address) override;
  std::optional<DeviceRoute> ReadRoute(std::uint32_t deviceId) override;
  bool Preflight() override { return script.screenCapturePreflight; }
  bool Request() override { return script.screenCaptureRequest; }
  bool SystemSupportsProcessTaps() override { return script.processTapsSupported; }
  ProcessTapCreation CreateProcessTap(const ProcessTapDescription& description) override;
  void DestroyProcessTap(std::uint32_t tapId) override;

  FakeScript script;
  FakeCounters counters;
  std::vector<FakeAudioEngine*> engines;
  std::vector<FakeDeviceListener*> listeners;
  // Devices are read from listener queues as well, so they alone are guarded.
  mutable std::mutex devicesMutex;
  FakeDevice renderDevice;
  FakeDevice captureDevice{2, "Desk Microphone"};
};

}  // namespace mac::fake
