// Watches the default output ("render") or input ("capture") device and reports, as
// "reason:kind" text, the route kind at start, at every change of the default device, and at
// every change of the default device's own route (its active port, or what gives its kind).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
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
  // The default device's route as the last event reported it.
  struct ReportedRoute {
    std::string_view kind;
    std::string activePortName;
    std::string activePortType;
  };

  ReportedRoute DetectRoute() const;
  std::string MessageFor(std::string_view reason, std::string_view kind) const;
  void OnChange(DefaultDeviceChange change);

  RouteEventSink onEvent;
  Platform& platform;
  std::unique_ptr<DefaultDeviceListener> listener;  // its serial queue and registered block
  PropertyAddress address;
  bool isRender = true;
  bool running = false;
  // Set by Start with the first event, then by the listener with each event; the listener may
  // run before Start has set it, so both hold the mutex, also while they report.
  std::mutex reportedMutex;
  ReportedRoute reported;
};

}  // namespace mac
