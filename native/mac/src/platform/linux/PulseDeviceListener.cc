// PulseDeviceListener: "dOut" watches the default sink, "dIn " the default source.
#include "platform/linux/PulseDeviceListener.h"

#include <utility>

#include "platform/linux/PulseStatus.h"

namespace mac {

// Turns a property address into a sink or source and watches that default device. Add opens a
// connection, then a watch on it, and returns 0 only when both exist. Remove takes them down in
// reverse order.
std::optional<pulse_plumbing::DeviceKind> DeviceKindFor(const PropertyAddress& address) {
  switch (address.selector) {
    case kAudioHardwarePropertyDefaultOutputDevice:
      return pulse_plumbing::DeviceKind::Sink;
    case kAudioHardwarePropertyDefaultInputDevice:
      return pulse_plumbing::DeviceKind::Source;
    default:
      return std::nullopt;
  }
}

std::int32_t PulseDeviceListener::Add(const PropertyAddress& address, std::function<void()> listener) {
  const auto kind = DeviceKindFor(address);
  if (!kind) {
    return -1;
  }
  pulse_plumbing::PulseError error;
  connection = pulse_plumbing::PulseConnection::open("mac-device-monitor", error);
  if (!connection) {
    return StatusFromPulseError(error);
  }
  watch = pulse_plumbing::DefaultDeviceWatch::open(
      *connection, *kind, [listener = std::move(listener)](const std::string&) { listener(); }, error);
  if (!watch) {
    // A failed Add leaves no connection behind.
    connection.reset();
    return StatusFromPulseError(error);
  }
  return 0;
}

void PulseDeviceListener::Remove() {
  // The watch was opened on the connection, so it has to go first.
  watch.reset();
  connection.reset();
}

}  // namespace mac
