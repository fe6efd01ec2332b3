// PulseDeviceListener: "dOut" watches the default sink, "dIn " the default source.
#include "platform/linux/PulseDeviceListener.h"

#include <utility>

#include "platform/linux/PulseDeviceProperties.h"
#include "platform/linux/PulseStatus.h"

namespace mac {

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

std::int32_t PulseDeviceListener::Add(const PropertyAddress& address,
                                      std::function<void()> listener) {
  const auto kind = DeviceKindFor(address);
  if (!kind) {
    return -1;
  }
  using pulse_plumbing::PulseConnection;
  using pulse_plumbing::PulseError;
  using pulse_plumbing::ServerSession;
  ServerSession::Hooks hooks{
      [this, kind, listener](ServerSession&, PulseConnection& connection,
                             bool reconnected) -> std::optional<PulseError> {
        if (watch) {
          return std::nullopt;
        }
        PulseError error;
        watch = pulse_plumbing::DefaultDeviceWatch::open(
            connection, *kind, [listener](const std::string&) { listener(); }, error);
        if (!watch) {
          return error;
        }
        if (reconnected) {
          listener();  // the server is back: its default may be another device now
        }
        return std::nullopt;
      },
      [this] { watch.reset(); },
      nullptr,
  };
  PulseError error;
  session = ServerSession::open("mac-device-monitor", std::move(hooks),
                                std::chrono::milliseconds(0), error);
  return session ? 0 : StatusFromPulseError(error);
}

void PulseDeviceListener::Remove() { session.reset(); }

std::optional<std::uint32_t> PulseDeviceListener::DefaultDevice(const PropertyAddress& address) {
  if (!session) {
    return std::nullopt;
  }
  return session->withConnection(
      [&](pulse_plumbing::PulseConnection* connection) -> std::optional<std::uint32_t> {
        return connection ? DefaultDeviceId(*connection, address) : std::nullopt;
      });
}

std::optional<std::string> PulseDeviceListener::DeviceName(std::uint32_t deviceId) {
  if (!session) {
    return std::nullopt;
  }
  return session->withConnection(
      [&](pulse_plumbing::PulseConnection* connection) -> std::optional<std::string> {
        return connection ? DeviceDescription(*connection, deviceId) : std::nullopt;
      });
}

}  // namespace mac
