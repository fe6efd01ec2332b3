// Watches the server's default sink or default source and reports each change of it on the
// watch's own serial thread; on request also each change of the default device itself (its
// active port, its properties, its volume: the server does not say which).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <pulse/subscribe.h>

#include "pulse_plumbing/PulseConnection.h"
#include "pulse_plumbing/SerialQueue.h"

namespace pulse_plumbing {

class DefaultDeviceWatch {
 public:
  // Receives the new default device's name (empty when there is none any more).
  using ChangeHandler = std::function<void(const std::string& defaultName)>;
  // Called when the server reports a change of the current default device.
  using DeviceChangeHandler = std::function<void()>;

  // Subscribes to server changes, and to the devices' changes when onDeviceChange is given; a
  // connection carries at most one watch and must outlive it.
  static std::unique_ptr<DefaultDeviceWatch> open(PulseConnection& connection, DeviceKind kind,
                                                  ChangeHandler onChange, PulseError& error,
                                                  DeviceChangeHandler onDeviceChange = nullptr);

  ~DefaultDeviceWatch();
  DefaultDeviceWatch(const DefaultDeviceWatch&) = delete;
  DefaultDeviceWatch& operator=(const DefaultDeviceWatch&) = delete;

  // After it returns no handler runs. Idempotent; not for use from a handler.
  void stop();

 private:
  DefaultDeviceWatch(PulseConnection& connection, DeviceKind kind, ChangeHandler onChange,
                     DeviceChangeHandler onDeviceChange);
  static void onServerEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                            void* self);
  void checkDefault();
  void checkDevice(uint32_t index);
  std::optional<uint32_t> defaultIndex(const std::string& name);

  PulseConnection& connection_;
  DeviceKind kind_;
  ChangeHandler onChange_;
  DeviceChangeHandler onDeviceChange_;
  // Confined to the serial thread once watching.
  std::string lastName_;
  std::optional<uint32_t> lastIndex_;  // of the default device, when device changes are watched
  bool subscribed_ = false;
  SerialQueue changes_;
};

}  // namespace pulse_plumbing
