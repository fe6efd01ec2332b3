// PulseDeviceProperties: default sink/source lookups and descriptions by encoded device id.
#include "platform/linux/PulseDeviceProperties.h"

#include <pulse/def.h>

#include <array>
#include <string_view>

#include "platform/linux/PulseDeviceListener.h"

namespace mac {
namespace {

using pulse_plumbing::DeviceKind;

// Encodes a sink or source index as one device id and decodes it again to read that device's
// route. The free functions work on a connection the caller already holds, while the class methods
// open one per call and let it close on return. Both paths share the same encoding, so an id from
// one can be read through the other.
constexpr std::uint32_t kSourceBit = 0x80000000u;

// Sink 0 becomes 1 and source 0 becomes 0x80000001, so equal indexes of different kinds never
// collide.
std::uint32_t EncodeDeviceId(DeviceKind kind, std::uint32_t index) {
  return (index + 1) | (kind == DeviceKind::Source ? kSourceBit : 0);
}

std::unique_ptr<pulse_plumbing::PulseConnection> OpenConnection() {
  pulse_plumbing::PulseError error;
  return pulse_plumbing::PulseConnection::open("mac-device-properties", error);
}

}  // namespace

std::optional<std::uint32_t> DefaultDeviceId(pulse_plumbing::PulseConnection& connection,
                                             const PropertyAddress& address) {
  const auto kind = DeviceKindFor(address);
  if (!kind) {
    return std::nullopt;
  }
  const auto device = connection.defaultDevice(*kind);
  // Gives 0 when the lookup finds no device; nullopt is kept for addresses that name no default
  // device.
  return device ? EncodeDeviceId(*kind, device->index) : 0;
}

std::string PortTypeName(std::uint32_t type) {
  // In the order of pa_device_port_type_t, from 1; 0 is unknown.
  static constexpr std::array<std::string_view, 22> kNames{
      "aux",       "speaker", "headphones", "line",  "mic",     "headset", "handset",   "earpiece",
      "spdif",     "hdmi",    "tv",         "radio", "video",   "usb",     "bluetooth", "portable",
      "handsfree", "car",     "hifi",       "phone", "network", "analog"};
  // Breaks the build if the table's length stops matching the last port type it covers.
  static_assert(kNames.size() == PA_DEVICE_PORT_TYPE_ANALOG);
  // Types count from 1, so 3 reads entry 2, "headphones", while 0 and 23 give an empty string.
  return type >= 1 && type <= kNames.size() ? std::string(kNames[type - 1]) : std::string();
}

std::optional<DeviceRoute> ReadDeviceRoute(pulse_plumbing::PulseConnection& connection,
                                           std::uint32_t deviceId) {
  // Rejects 0 and a bare source bit, since subtracting one below would wrap to 0xFFFFFFFF.
  if ((deviceId & ~kSourceBit) == 0) {
    return std::nullopt;
  }
  // For example, 0x80000003 loses its top bit, leaving 3, and so means source index 2.
  const std::uint32_t index = (deviceId & ~kSourceBit) - 1;
  const auto device =
      deviceId & kSourceBit ? connection.sourceInfo(index) : connection.sinkInfo(index);
  if (!device) {
    return std::nullopt;
  }
  return DeviceRoute{device->description, device->activePort.name,
                     PortTypeName(device->activePort.type), device->formFactor, device->bus};
}

std::optional<std::uint32_t> PulseDeviceProperties::DefaultDevice(const PropertyAddress& address) {
  // An address that names no default device is turned away before any connection is opened.
  auto connection = DeviceKindFor(address) ? OpenConnection() : nullptr;
  return connection ? DefaultDeviceId(*connection, address) : std::nullopt;
}

std::optional<DeviceRoute> PulseDeviceProperties::ReadRoute(std::uint32_t deviceId) {
  // An id without an index part also skips the connection and ends as nullopt.
  auto connection = deviceId & ~kSourceBit ? OpenConnection() : nullptr;
  return connection ? ReadDeviceRoute(*connection, deviceId) : std::nullopt;
}

}  // namespace mac
