// sd-bus on sd-event, driven from the main loop; see sd_bus_attach_event(3), sd_event_run(3),
// sd_event_get_fd(3), sd_bus_call_async(3), sd_bus_add_match_async(3) and
// sd_bus_slot_set_floating(3). Callbacks run from within sd_event_run, so nothing here destroys the
// connection from one: its loss is reported from a task of its own.
#include "platform/linux/BusConnection.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

namespace vigil::platform {
namespace {

// Long enough for the bus to start an activatable portal; a portal that does not answer by then
// counts as failed.
constexpr std::uint64_t kMethodCallTimeoutUs = 10'000'000;

// The handler of a floating slot, freed with the slot.
template <typename Handler>
void attachHandler(sd_bus_slot *slot) {
  sd_bus_slot_set_destroy_callback(slot,
                                   [](void *handler) { delete static_cast<Handler *>(handler); });
  sd_bus_slot_set_floating(slot, 1);
  sd_bus_slot_unref(slot);
}

int dispatchToHandler(sd_bus_message *message, void *handler, sd_bus_error *) {
  (*static_cast<BusConnection::MessageHandler *>(handler))(message);
  return 0;
}

}  // namespace

void BusMessageRelease::operator()(sd_bus_message *message) const { sd_bus_message_unref(message); }

std::unique_ptr<BusConnection> BusConnection::open(Dispatcher &dispatcher,
                                                   std::function<void(int)> onLost, int &error) {
  sd_bus *bus = nullptr;
  // Connects the socket (at once, or not at all); the authentication and Hello follow on the loop.
  error = sd_bus_open_user(&bus);
  if (error < 0) return nullptr;
  sd_bus_set_method_call_timeout(bus, kMethodCallTimeoutUs);
  sd_event *event = nullptr;
  if ((error = sd_event_new(&event)) < 0 ||
      (error = sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL)) < 0) {
    sd_bus_close_unref(bus);
    sd_event_unref(event);
    return nullptr;
  }
  return std::unique_ptr<BusConnection>(
      new BusConnection(dispatcher, bus, event, std::move(onLost)));
}

BusConnection::BusConnection(Dispatcher &dispatcher, sd_bus *bus, sd_event *event,
                             std::function<void(int)> onLost)
    : dispatcher_(dispatcher), bus_(bus), event_(event), onLost_(std::move(onLost)) {
  // sd-bus says an ended connection with this local signal, whatever ended it.
  sd_bus_match_signal_async(
      bus_, nullptr, "org.freedesktop.DBus.Local", "/org/freedesktop/DBus/Local",
      "org.freedesktop.DBus.Local", "Disconnected",
      [](sd_bus_message *, void *self, sd_bus_error *) {
        static_cast<BusConnection *>(self)->lost(-ECONNRESET);
        return 0;
      },
      nullptr, this);
  watch_ = dispatcher_.watchReadable(sd_event_get_fd(event_), [this] { runEvents(); });
  runEvents();
}

BusConnection::~BusConnection() {
  alive_.reset();
  watch_.reset();
  // Never sd_bus_flush: it waits for the bus, which may not answer.
  sd_bus_detach_event(bus_);
  sd_bus_close_unref(bus_);
  sd_event_unref(event_);
}

BusMessage BusConnection::newMethodCall(const char *destination, const char *path,
                                        const char *interface, const char *member) {
  sd_bus_message *message = nullptr;
  sd_bus_message_new_method_call(bus_, &message, destination, path, interface, member);
  return BusMessage(message);
}

bool BusConnection::call(BusMessage message, MessageHandler onReply) {
  if (!message) return false;
  auto *handler = new MessageHandler(std::move(onReply));
  sd_bus_slot *slot = nullptr;
  if (sd_bus_call_async(bus_, &slot, message.get(), dispatchToHandler, handler, 0) < 0) {
    delete handler;
    return false;
  }
  attachHandler<MessageHandler>(slot);
  runSoon();
  return true;
}

bool BusConnection::send(BusMessage message) {
  if (!message) return false;
  sd_bus_message_set_expect_reply(message.get(), 0);
  const bool sent = sd_bus_send(bus_, message.get(), nullptr) >= 0;
  runSoon();
  return sent;
}

bool BusConnection::subscribe(const std::string &rule, MessageHandler onMessage) {
  auto *handler = new MessageHandler(std::move(onMessage));
  sd_bus_slot *slot = nullptr;
  // Without an install callback, a rule the bus refuses ends the connection: it is reported lost.
  if (sd_bus_add_match_async(bus_, &slot, rule.c_str(), dispatchToHandler, nullptr, handler) < 0) {
    delete handler;
    return false;
  }
  attachHandler<MessageHandler>(slot);
  runSoon();
  return true;
}

std::string BusConnection::uniqueName() const {
  const char *unique = nullptr;
  // sd_bus_get_unique_name would wait for the Hello before it.
  if (sd_bus_is_ready(bus_) <= 0 || sd_bus_get_unique_name(bus_, &unique) < 0 || !unique) return {};
  return unique;
}

// What was queued waits for the bus's descriptor and time-outs as sd-event sees them after a run;
// that run comes from a task of its own, so that no callback runs within the caller's call.
void BusConnection::runSoon() {
  if (runQueued_) return;
  runQueued_ = true;
  dispatcher_.asyncMain([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    runQueued_ = false;
    runEvents();
  });
}

// A call made from a callback needs no run of its own: the loop below runs again after it.
void BusConnection::runEvents() {
  if (running_) return;
  running_ = true;
  int result = 0;
  while ((result = sd_event_run(event_, 0)) > 0) {
  }
  running_ = false;
  if (result < 0) lost(result);
}

void BusConnection::lost(int error) {
  if (lostReported_) return;
  lostReported_ = true;
  dispatcher_.asyncMain([alive = std::weak_ptr<bool>(alive_), onLost = onLost_, error] {
    if (!alive.expired()) onLost(error);
  });
}

}  // namespace vigil::platform
