// Watches the server's default sink or default source and reports each change of it on the
// watch's own serial thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <pulse/subscribe.h>

#include "pulse_plumbing/PulseConnection.h"
#include "pulse_plumbing/SerialQueue.h"

namespace pulse_plumbing {

class DefaultDeviceWatch {
 public:
  // Receives the new default device's name (empty when there is none any more).
  using ChangeHandler = std::function<void(const std::string& defaultName)>;

  // Subscribes to server changes; a connection carries at most one watch and must outlive it.
  static std::unique_ptr<DefaultDeviceWatch> open(PulseConnection& connection, DeviceKind kind,
                                                  ChangeHandler onChange, PulseError& error);

  ~DefaultDeviceWatch();
  DefaultDeviceWatch(const DefaultDeviceWatch&) = delete;
  DefaultDeviceWatch& operator=(const DefaultDeviceWatch&) = delete;

  // After it returns the handler no longer runs. Idempotent; not for use from the handler.
  void stop();

 private:
  DefaultDeviceWatch(PulseConnection& connection, DeviceKind kind, ChangeHandler onChange);
  static void onServerEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                            void* self);
  void checkDefault();

  PulseConnection& connection_;
  DeviceKind kind_;
  ChangeHandler onChange_;
  std::string lastName_;  // confined to the serial thread once watching
  bool subscribed_ = false;
  SerialQueue changes_;
};

}  // namespace pulse_plumbing
