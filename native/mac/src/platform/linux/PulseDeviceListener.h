// The default-device listener on PulseAudio: a server session of its own that watches the
// default device and its changes (port, properties), reconnects when the server restarts and
// then reports the default again. The route reads of its reports go over the same connection.
#pragma once

#include <memory>

#include "platform/DefaultDeviceListener.h"
#include "pulse_plumbing/DefaultDeviceWatch.h"
#include "pulse_plumbing/ServerSession.h"

namespace mac {

class PulseDeviceListener final : public DefaultDeviceListener, AudioDeviceProperties {
 public:
  std::int32_t Add(const PropertyAddress& address, Listener listener) override;
  void Remove() override;
  AudioDeviceProperties* Devices() override { return this; }

 private:
  std::optional<std::uint32_t> DefaultDevice(const PropertyAddress& address) override;
  std::optional<DeviceRoute> ReadRoute(std::uint32_t deviceId) override;

  std::unique_ptr<pulse_plumbing::DefaultDeviceWatch> watch;  // on the session's thread
  std::unique_ptr<pulse_plumbing::ServerSession> session;
};

// The device kind behind a default-device address; none for other selectors.
std::optional<pulse_plumbing::DeviceKind> DeviceKindFor(const PropertyAddress& address);

}  // namespace mac
