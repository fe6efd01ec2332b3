// Watches the default output ("render") or input ("capture") device and reports, as
// "reason:kind" text, the route kind at start and at every change of its route.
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
  // Held from the registration to the first report, so that a change the listener sees in
  // between is judged against what that report says, and reported after it.
  const std::lock_guard lock(reportedMutex);
  try {
    listener = platform.CreateDeviceListener(kDeviceMonitorQueueLabel);
    const std::int32_t status = listener->Add(address, [this](DefaultDeviceChange change) {
      try {
        OnChange(change);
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
  reported = DetectRoute();
  onEvent(MessageFor("route-change", reported.kind));
  return true;
}

void MacDeviceMonitor::Stop() {
  if (listener) {
    listener->Remove();
    listener.reset();
  }
  running = false;
}

// Another default device is always reported. A change of the default device itself is
// reported when its active port or its kind changed: servers also report volume changes so.
void MacDeviceMonitor::OnChange(DefaultDeviceChange change) {
  const std::lock_guard lock(reportedMutex);
  ReportedRoute now = DetectRoute();
  const bool changed = now.kind != reported.kind || now.activePortName != reported.activePortName ||
                       now.activePortType != reported.activePortType;
  reported = std::move(now);
  if (change == DefaultDeviceChange::DeviceProperties && !changed) {
    return;
  }
  onEvent(MessageFor("default-device-changed", reported.kind));
}

std::string MacDeviceMonitor::BuildRouteEventMessage(std::string_view reason) const {
  return MessageFor(reason, DetectRouteKind());
}

std::string MacDeviceMonitor::MessageFor(std::string_view reason, std::string_view kind) const {
  std::string message(reason);
  message += ':';
  message += kind;
  return message;
}

std::string_view MacDeviceMonitor::DetectRouteKind() const { return DetectRoute().kind; }

MacDeviceMonitor::ReportedRoute MacDeviceMonitor::DetectRoute() const {
  AudioDeviceProperties& devices =
      listener && listener->Devices() ? *listener->Devices() : platform.Devices();
  const std::optional<std::uint32_t> device = devices.DefaultDevice(address);
  if (!device || *device == 0) {
    return {"unknown", "", ""};
  }
  const std::optional<DeviceRoute> route = devices.ReadRoute(*device);
  if (!route) {
    return {RouteKindWithoutName(isRender), "", ""};
  }
  return {RouteKindForRoute(*route, isRender), route->activePortName, route->activePortType};
}

}  // namespace mac
