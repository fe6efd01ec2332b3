// Watches the default output ("render") or input ("capture") device and reports, as
// "reason:kind" text, the route kind at start and at every change.
#include "MacDeviceMonitor.h"

#include <exception>
#include <utility>

#include "RouteKind.h"

namespace mac {

MacDeviceMonitor::MacDeviceMonitor(RouteEventSink eventSink, Platform& backend)
    : onEvent(std::move(eventSink)), platform(backend) {}

MacDeviceMonitor::~MacDeviceMonitor() {
  if (running) {
    Stop();
  }
}

bool MacDeviceMonitor::Start(const std::string& flow, std::string& error) {
  if (running) {
    return true;
  }
  isRender = flow != "capture";
  address = PropertyAddress{isRender ? kAudioHardwarePropertyDefaultOutputDevice
                                     : kAudioHardwarePropertyDefaultInputDevice,
                            kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
  try {
    listener = platform.CreateDeviceListener(kDeviceMonitorQueueLabel);
    const std::int32_t status = listener->Add(address, [this] {
      try {
        onEvent(BuildRouteEventMessage("default-device-changed"));
      } catch (...) {
        // On the listener's queue nothing may escape; the event is lost.
      }
    });
    if (status != 0) {
      listener.reset();
      error = "Failed to register CoreAudio device listener";
      return false;
    }
  } catch (const std::exception& failure) {
    listener.reset();
    error = failure.what();
    return false;
  }
  running = true;
  onEvent(BuildRouteEventMessage("route-change"));
  return true;
}

void MacDeviceMonitor::Stop() {
  if (listener) {
    listener->Remove();
    listener.reset();
  }
  running = false;
}

std::string MacDeviceMonitor::BuildRouteEventMessage(std::string_view reason) const {
  std::string message(reason);
  message += ':';
  message += DetectRouteKind();
  return message;
}

std::string_view MacDeviceMonitor::DetectRouteKind() const {
  AudioDeviceProperties& devices =
      listener && listener->Devices() ? *listener->Devices() : platform.Devices();
  const std::optional<std::uint32_t> device = devices.DefaultDevice(address);
  if (!device || *device == 0) {
    return "unknown";
  }
  const std::optional<std::string> name = devices.DeviceName(*device);
  if (!name) {
    return RouteKindWithoutName(isRender);
  }
  return RouteKindForDeviceName(*name, isRender);
}

}  // namespace mac
