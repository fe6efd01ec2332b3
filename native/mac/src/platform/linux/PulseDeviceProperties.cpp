// PulseDeviceProperties: default sink/source lookups and descriptions by encoded device id.
#include "platform/linux/PulseDeviceProperties.h"

#include "platform/linux/PulseDeviceListener.h"

namespace mac {
namespace {

using pulse_plumbing::DeviceKind;

constexpr std::uint32_t kSourceBit = 0x80000000u;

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
  return device ? EncodeDeviceId(*kind, device->index) : 0;
}

std::optional<std::string> DeviceDescription(pulse_plumbing::PulseConnection& connection,
                                             std::uint32_t deviceId) {
  if ((deviceId & ~kSourceBit) == 0) {
    return std::nullopt;
  }
  const std::uint32_t index = (deviceId & ~kSourceBit) - 1;
  const auto device =
      deviceId & kSourceBit ? connection.sourceInfo(index) : connection.sinkInfo(index);
  if (!device) {
    return std::nullopt;
  }
  return device->description;
}

std::optional<std::uint32_t> PulseDeviceProperties::DefaultDevice(const PropertyAddress& address) {
  auto connection = DeviceKindFor(address) ? OpenConnection() : nullptr;
  return connection ? DefaultDeviceId(*connection, address) : std::nullopt;
}

std::optional<std::string> PulseDeviceProperties::DeviceName(std::uint32_t deviceId) {
  auto connection = deviceId & ~kSourceBit ? OpenConnection() : nullptr;
  return connection ? DeviceDescription(*connection, deviceId) : std::nullopt;
}

}  // namespace mac
