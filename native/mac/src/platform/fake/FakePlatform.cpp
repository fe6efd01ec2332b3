// Scriptable platform for tests: tests set what the system answers, deliver tapped buffers and
// change default devices through the control object; the engines cannot tell it from a real one.
#include "platform/fake/FakePlatform.h"

#include <algorithm>
#include <thread>

#include "platform/fake/FakeAudioEngine.h"
#include "platform/fake/FakeDeviceListener.h"

namespace mac::fake {

// Answers every platform service from one scripted object and keeps raw pointers to the live fake
// engines and listeners. Those register themselves on construction and unregister on destruction,
// which is what lets Deliver and ChangeDefaultDevice reach them without owning them. Script,
// counters and both lists have no lock and rely on staying on the JavaScript thread; the two
// devices are also read from listener queues and are touched only under devicesMutex.
FakePlatform& FakePlatform::Instance() {
  // Never destroyed: engines and listeners may outlive static destruction at exit.
  static auto* platform = new FakePlatform();
  return *platform;
}

std::unique_ptr<AudioEngine> FakePlatform::CreateAudioEngine() {
  if (!script.engineCreation) {
    return nullptr;
  }
  ++counters.enginesCreated;
  return std::make_unique<FakeAudioEngine>(*this, script);
}

std::unique_ptr<DefaultDeviceListener> FakePlatform::CreateDeviceListener(std::string_view) {
  return std::make_unique<FakeDeviceListener>(*this);
}

void FakePlatform::Reset() {
  // Engines and listeners still alive stay in their lists, because they remove themselves when
  // destroyed.
  script = FakeScript{};
  counters = FakeCounters{};
  const std::lock_guard lock(devicesMutex);
  renderDevice = FakeDevice{};
  captureDevice = FakeDevice{2, "Desk Microphone"};
}

bool FakePlatform::Deliver(AudioNodeKind node, const FakeBuffer& buffer, bool continuous) {
  // One copy serves all engines and stays alive for as long as a queued or repeating delivery
  // holds it.
  auto shared = std::make_shared<const FakeBuffer>(buffer);
  bool delivered = false;
  for (FakeAudioEngine* engine : engines) {
    // The call stands left of the || so that it still runs for later engines once one has accepted
    // the buffer.
    delivered = engine->Deliver(node, shared, continuous) || delivered;
  }
  return delivered;
}

void FakePlatform::ChangeDefaultDevice(bool render, const FakeDevice& device,
                                       DefaultDeviceChange change) {
  {
    // The device is stored before any listener is told, so a listener that reads it back does not
    // find the old one. The lock ends with this block, ahead of the notifications.
    const std::lock_guard lock(devicesMutex);
    (render ? renderDevice : captureDevice) = device;
  }
  const std::uint32_t selector =
      render ? kAudioHardwarePropertyDefaultOutputDevice : kAudioHardwarePropertyDefaultInputDevice;
  for (FakeDeviceListener* listener : listeners) {
    // Only the selector is compared; the scope and element of the watched address play no part.
    if (listener->Watched() && listener->Watched()->selector == selector) {
      listener->Notify(change);
    }
  }
}

std::uint32_t FakePlatform::RegisteredListeners() const {
  return static_cast<std::uint32_t>(std::count_if(
      listeners.begin(), listeners.end(),
      [](const FakeDeviceListener* listener) { return listener->Watched().has_value(); }));
}

void FakePlatform::EngineCreated(FakeAudioEngine* engine) { engines.push_back(engine); }

void FakePlatform::EngineDestroyed(FakeAudioEngine* engine) { std::erase(engines, engine); }

void FakePlatform::TapInstalled(const FakeTapRecord& tap) {
  ++counters.tapsInstalled;
  counters.lastTap = tap;
}

void FakePlatform::ListenerCreated(FakeDeviceListener* listener) { listeners.push_back(listener); }

void FakePlatform::ListenerDestroyed(FakeDeviceListener* listener) {
  std::erase(listeners, listener);
}

bool FakePlatform::RequestAccess() {
  ++counters.prompts;
  // The platform answers on another thread while the caller waits.
  bool granted = false;
  // The join makes the write to granted visible here and keeps the captured locals alive until the
  // thread is done.
  std::thread answer([&] { granted = script.promptGrants; });
  answer.join();
  return granted;
}

std::optional<std::uint32_t> FakePlatform::DefaultDevice(const PropertyAddress& address) {
  const std::lock_guard lock(devicesMutex);
  // Any selector other than the default input one reads the render device.
  const FakeDevice& device =
      address.selector == kAudioHardwarePropertyDefaultInputDevice ? captureDevice : renderDevice;
  return device.id;
}

std::optional<DeviceRoute> FakePlatform::ReadRoute(std::uint32_t deviceId) {
  const std::lock_guard lock(devicesMutex);
  // The render device is tried first, so it wins when both have the same id. One without a name is
  // passed over, and an absent id matches nothing.
  for (const FakeDevice* device : {&renderDevice, &captureDevice}) {
    if (device->id == deviceId && device->name) {
      return DeviceRoute{*device->name, device->activePortName, device->activePortType,
                         device->formFactor, device->bus};
    }
  }
  return std::nullopt;
}

ProcessTapCreation FakePlatform::CreateProcessTap(const ProcessTapDescription& description) {
  counters.lastProcessTapName = description.name;
  if (script.processTapStatus != 0) {
    // A scripted failure returns tap id 0 and is not counted as created, though the requested name
    // is still recorded.
    return {script.processTapStatus, 0, script.processTapFailure};
  }
  ++counters.processTapsCreated;
  return {0, script.processTapId, ""};
}

void FakePlatform::DestroyProcessTap(std::uint32_t) { ++counters.processTapsDestroyed; }

}  // namespace mac::fake

namespace mac {

Platform& CurrentPlatform() { return fake::FakePlatform::Instance(); }

}  // namespace mac
