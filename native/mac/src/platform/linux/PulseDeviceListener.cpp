// PulseDeviceListener: "dOut" watches the default sink, "dIn " the default source.
#include "platform/linux/PulseDeviceListener.h"

#include <utility>

#include "platform/linux/PulseDeviceProperties.h"
#include "platform/linux/PulseStatus.h"

namespace mac {

// Maps a default-device address to a sink or source, watches that device through a server session,
// and answers device reads over the session's connection. Add builds the session, whose hooks open
// the watch on connecting and drop it again; changes reach the listener as either a new device or
// new properties. Reads yield nothing before Add succeeds or after Remove.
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

std::int32_t PulseDeviceListener::Add(const PropertyAddress& address, Listener listener) {
  const auto kind = DeviceKindFor(address);
  if (!kind) {
    return -1;
  }
  using pulse_plumbing::PulseConnection;
  using pulse_plumbing::PulseError;
  using pulse_plumbing::ServerSession;
  // The hooks outlive this call and may run again after a reconnect, so they hold their own copies
  // of kind and listener.
  ServerSession::Hooks hooks{
      [this, kind, listener](ServerSession&, PulseConnection& connection,
                             bool reconnected) -> std::optional<PulseError> {
        // An open watch is kept, so a repeated call neither replaces it nor reports a change.
        if (watch) {
          return std::nullopt;
        }
        PulseError error;
        watch = pulse_plumbing::DefaultDeviceWatch::open(
            connection, *kind,
            [listener](const std::string&) { listener(DefaultDeviceChange::Device); }, error,
            [listener] { listener(DefaultDeviceChange::DeviceProperties); });
        if (!watch) {
          // Handing the error back tells the session that this connection could not be set up.
          return error;
        }
        if (reconnected) {
          // The server is back: its default may be another device now.
          listener(DefaultDeviceChange::Device);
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

// Only the session is reset here, because the watch belongs to its hooks.
void PulseDeviceListener::Remove() { session.reset(); }

std::optional<std::uint32_t> PulseDeviceListener::DefaultDevice(const PropertyAddress& address) {
  if (!session) {
    return std::nullopt;
  }
  return session->withConnection(
      [&](pulse_plumbing::PulseConnection* connection) -> std::optional<std::uint32_t> {
        // The session passes null when it has no connection; the result is then nullopt, which
        // differs from the id 0 for "no default device".
        return connection ? DefaultDeviceId(*connection, address) : std::nullopt;
      });
}

std::optional<DeviceRoute> PulseDeviceListener::ReadRoute(std::uint32_t deviceId) {
  if (!session) {
    return std::nullopt;
  }
  return session->withConnection(
      [&](pulse_plumbing::PulseConnection* connection) -> std::optional<DeviceRoute> {
        return connection ? ReadDeviceRoute(*connection, deviceId) : std::nullopt;
      });
}

}  // namespace mac
