// Default-device reads on PulseAudio, each over a short connection of its own so that any
// thread may call them. Device ids are the server's sink or source index plus one, with the
// top bit set for sources, so that 0 stays "no device". A route is the device's description,
// its active port (name and type), and its device.form_factor and device.bus properties.
#pragma once

#include "platform/AudioDeviceProperties.h"
#include "pulse_plumbing/PulseConnection.h"

namespace mac {

class PulseDeviceProperties final : public AudioDeviceProperties {
 public:
  std::optional<std::uint32_t> DefaultDevice(const PropertyAddress& address) override;
  std::optional<DeviceRoute> ReadRoute(std::uint32_t deviceId) override;
};

// The same reads over a connection the caller has.
std::optional<std::uint32_t> DefaultDeviceId(pulse_plumbing::PulseConnection& connection,
                                             const PropertyAddress& address);
std::optional<DeviceRoute> ReadDeviceRoute(pulse_plumbing::PulseConnection& connection,
                                           std::uint32_t deviceId);

// A port type (pa_device_port_type_t) by its name in the route rule; empty for unknown types.
std::string PortTypeName(std::uint32_t type);

}  // namespace mac
