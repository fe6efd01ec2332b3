// DefaultDeviceWatch: server-event subscription; each event re-reads the default device on the
// serial thread (where blocking queries are allowed) and reports real changes only.
#include "pulse_plumbing/DefaultDeviceWatch.h"

namespace pulse_plumbing {
namespace {

// Tracks which sink or source is the server's default and reports when it changes, plus, on
// request, changes to that device itself. open() records the current default before it subscribes,
// so later events have something to compare with. Subscription events arrive on the main loop's
// thread, where a blocking query would wait for an answer that the same thread has to deliver;
// they are therefore posted to changes_, whose tasks query the connection, update lastName_ and
// lastIndex_ and call the handlers.
std::string defaultName(const ServerDefaults& defaults, DeviceKind kind) {
  return kind == DeviceKind::Sink ? defaults.defaultSinkName : defaults.defaultSourceName;
}

pa_subscription_event_type_t deviceFacility(DeviceKind kind) {
  return kind == DeviceKind::Sink ? PA_SUBSCRIPTION_EVENT_SINK : PA_SUBSCRIPTION_EVENT_SOURCE;
}

// Completion callback for the subscribe request: it wakes the thread that open() has sleeping in
// await(), which then looks at the operation's state again.
void signalMainloop(pa_context*, int, void* mainloop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
}

}  // namespace

DefaultDeviceWatch::DefaultDeviceWatch(PulseConnection& connection, DeviceKind kind,
                                       ChangeHandler onChange, DeviceChangeHandler onDeviceChange)
    : connection_(connection),
      kind_(kind),
      onChange_(std::move(onChange)),
      onDeviceChange_(std::move(onDeviceChange)) {}

// Returns null and fills error if the defaults can't be read or the subscription fails.
std::unique_ptr<DefaultDeviceWatch> DefaultDeviceWatch::open(PulseConnection& connection,
                                                             DeviceKind kind,
                                                             ChangeHandler onChange,
                                                             PulseError& error,
                                                             DeviceChangeHandler onDeviceChange) {
  std::unique_ptr<DefaultDeviceWatch> self(
      new DefaultDeviceWatch(connection, kind, std::move(onChange), std::move(onDeviceChange)));
  std::optional<ServerDefaults> defaults = connection.serverDefaults();
  if (!defaults) {
    error = connection.lastError();
    return nullptr;
  }
  self->lastName_ = defaultName(*defaults, kind);
  auto mask = static_cast<unsigned>(PA_SUBSCRIPTION_MASK_SERVER);
  // Device events are requested only if somebody wants them. A sink watch with onDeviceChange_
  // subscribes to SERVER | SINK, one without it to SERVER alone, and then lastIndex_ is left
  // unset.
  if (self->onDeviceChange_) {
    self->lastIndex_ = self->defaultIndex(self->lastName_);
    mask |= kind == DeviceKind::Sink ? PA_SUBSCRIPTION_MASK_SINK : PA_SUBSCRIPTION_MASK_SOURCE;
  }
  // Declared after self, so on a failed return the lock is released before self's destructor runs
  // stop().
  PulseConnection::Lock lock(connection);
  pa_context_set_subscribe_callback(connection.context(), &DefaultDeviceWatch::onServerEvent,
                                    self.get());
  // Set before the subscription is confirmed, so that if it fails, stop() still removes the
  // callback that points at self.
  self->subscribed_ = true;
  if (!connection.await(pa_context_subscribe(connection.context(),
                                             static_cast<pa_subscription_mask_t>(mask),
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
    // Cleared under the lock, so no event can be in the middle of using this object; later ones
    // find no callback.
    pa_context_set_subscribe_callback(connection_.context(), nullptr, nullptr);
    subscribed_ = false;
  }
  changes_.close();
}

void DefaultDeviceWatch::onServerEvent(pa_context*, pa_subscription_event_type_t type,
                                       uint32_t index, void* userdata) {
  auto* self = static_cast<DefaultDeviceWatch*>(userdata);
  // The event type packs two values: the facility in the low bits and new, change or remove above
  // them. For example, 0x11 is a change (0x10) of a source (0x1).
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    self->changes_.post([self] { self->checkDefault(); });
  } else if (facility == deviceFacility(self->kind_) &&
             (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_CHANGE) {
    self->changes_.post([self, index] { self->checkDevice(index); });
  }
}

// A failed query leaves lastName_ as it was, so the next server event still compares with the last
// name known. Server events also come for other reasons, such as a change of the other kind's
// default, and the name comparison filters those out. If the server has no default, the handler
// gets an empty name.
void DefaultDeviceWatch::checkDefault() {
  std::optional<ServerDefaults> defaults = connection_.serverDefaults();
  if (!defaults) return;
  std::string name = defaultName(*defaults, kind_);
  // A device of the same name may have come back with another index.
  if (onDeviceChange_) lastIndex_ = defaultIndex(name);
  if (name == lastName_) return;
  lastName_ = name;
  onChange_(lastName_);
}

// An unset lastIndex_ equals no index, so nothing is reported while the default device is unknown.
// onDeviceChange_ needs no check here, because lastIndex_ is looked up only where that handler is
// set.
void DefaultDeviceWatch::checkDevice(uint32_t index) {
  if (index == lastIndex_) onDeviceChange_();
}

// Blocks on a query, so it must not run on the main loop's thread. Gives no index for an empty
// name or when the lookup returns no device.
std::optional<uint32_t> DefaultDeviceWatch::defaultIndex(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const auto device =
      kind_ == DeviceKind::Sink ? connection_.sinkInfo(name) : connection_.sourceInfo(name);
  return device ? std::optional(device->index) : std::nullopt;
}

}  // namespace pulse_plumbing
