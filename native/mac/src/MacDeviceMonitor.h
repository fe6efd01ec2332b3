// Watches the default output ("render") or input ("capture") device and reports, as
// "reason:kind" text, the route kind at start and at every change.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Platform.h"

namespace mac {

inline constexpr const char* kDeviceMonitorQueueLabel = "com.mossgate-assistant.device-monitor";

// Receives each "reason:kind" event: the first on the starting thread, the others on the
// listener's queue, one at a time.
using RouteEventSink = std::function<void(std::string event)>;

class MacDeviceMonitor {
 public:
  MacDeviceMonitor(RouteEventSink onEvent, Platform& platform);
  ~MacDeviceMonitor();
  MacDeviceMonitor(const MacDeviceMonitor&) = delete;
  MacDeviceMonitor& operator=(const MacDeviceMonitor&) = delete;

  // True when running afterwards; false with the reason in error. Queues the first event.
  bool Start(const std::string& flow, std::string& error);
  // Removes the listener, waiting for a call under way; no call runs afterwards.
  void Stop();
  bool IsRunning() const { return running; }

  std::string BuildRouteEventMessage(std::string_view reason) const;
  std::string_view DetectRouteKind() const;

 private:
  RouteEventSink onEvent;
  Platform& platform;
  std::unique_ptr<DefaultDeviceListener> listener;  // its serial queue and registered block
  PropertyAddress address;
  bool isRender = true;
  bool running = false;
};

}  // namespace mac
