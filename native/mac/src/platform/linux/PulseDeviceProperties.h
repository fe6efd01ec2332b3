// Default-device reads on PulseAudio, each over a short connection of its own so that any
// thread may call them. Device ids are the server's sink or source index plus one, with the
// top bit set for sources, so that 0 stays "no device".
#pragma once

#include "platform/AudioDeviceProperties.h"
#include "pulse_plumbing/PulseConnection.h"

namespace mac {

class PulseDeviceProperties final : public AudioDeviceProperties {
 public:
  std::optional<std::uint32_t> DefaultDevice(const PropertyAddress& address) override;
  // The device's description, as users see it.
  std::optional<std::string> DeviceName(std::uint32_t deviceId) override;
};

// The same reads over a connection the caller has.
std::optional<std::uint32_t> DefaultDeviceId(pulse_plumbing::PulseConnection& connection,
                                             const PropertyAddress& address);
std::optional<std::string> DeviceDescription(pulse_plumbing::PulseConnection& connection,
                                             std::uint32_t deviceId);

}  // namespace mac
