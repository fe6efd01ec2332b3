// DefaultDeviceWatch: server-event subscription; each event re-reads the default device name
// on the serial thread (where blocking queries are allowed) and reports real changes only.
#include "pulse_plumbing/DefaultDeviceWatch.h"

namespace pulse_plumbing {
namespace {

std::string defaultName(const ServerDefaults& defaults, DeviceKind kind) {
  return kind == DeviceKind::Sink ? defaults.defaultSinkName : defaults.defaultSourceName;
}

void signalMainloop(pa_context*, int, void* mainloop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
}

}  // namespace

DefaultDeviceWatch::DefaultDeviceWatch(PulseConnection& connection, DeviceKind kind,
                                       ChangeHandler onChange)
    : connection_(connection), kind_(kind), onChange_(std::move(onChange)) {}

std::unique_ptr<DefaultDeviceWatch> DefaultDeviceWatch::open(PulseConnection& connection,
                                                             DeviceKind kind,
                                                             ChangeHandler onChange,
                                                             PulseError& error) {
  std::unique_ptr<DefaultDeviceWatch> self(
      new DefaultDeviceWatch(connection, kind, std::move(onChange)));
  std::optional<ServerDefaults> defaults = connection.serverDefaults();
  if (!defaults) {
    error = connection.lastError();
    return nullptr;
  }
  self->lastName_ = defaultName(*defaults, kind);
  PulseConnection::Lock lock(connection);
  pa_context_set_subscribe_callback(connection.context(), &DefaultDeviceWatch::onServerEvent,
                                    self.get());
  self->subscribed_ = true;
  if (!connection.await(pa_context_subscribe(connection.context(), PA_SUBSCRIPTION_MASK_SERVER,
                                             signalMainloop, connection.mainloop()))) {
    error = connection.lastError();
    return nullptr;
  }
  return self;
}

DefaultDeviceWatch::~DefaultDeviceWatch() { stop(); }

void DefaultDeviceWatch::stop() {
  if (subscribed_) {
    PulseConnection::Lock lock(connection_);
    pa_context_set_subscribe_callback(connection_.context(), nullptr, nullptr);
    subscribed_ = false;
  }
  changes_.close();
}

void DefaultDeviceWatch::onServerEvent(pa_context*, pa_subscription_event_type_t type, uint32_t,
                                       void* userdata) {
  if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
  auto* self = static_cast<DefaultDeviceWatch*>(userdata);
  self->changes_.post([self] { self->checkDefault(); });
}

void DefaultDeviceWatch::checkDefault() {
  std::optional<ServerDefaults> defaults = connection_.serverDefaults();
  if (!defaults) return;
  std::string name = defaultName(*defaults, kind_);
  if (name == lastName_) return;
  lastName_ = name;
  onChange_(lastName_);
}

}  // namespace pulse_plumbing
