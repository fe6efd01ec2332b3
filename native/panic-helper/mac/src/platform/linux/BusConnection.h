// A session bus connection whose traffic runs on the main loop and never waits: sd-bus attached
// to an sd-event loop whose descriptor the main loop watches. Calls are sent at once and their
// replies, like subscribed signals, arrive later as callbacks on the main thread (never within
// the call that sent them); sd-bus's own time-outs (authentication, method calls) run on the same
// loop.
#pragma once

#include "platform/Dispatch.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct sd_bus;
struct sd_bus_message;
struct sd_event;

namespace vigil::platform {

struct BusMessageRelease {
  void operator()(sd_bus_message *message) const;
};
using BusMessage = std::unique_ptr<sd_bus_message, BusMessageRelease>;

class BusConnection {
 public:
  using MessageHandler = std::function<void(sd_bus_message *)>;

  // Starts connecting to the user's session bus; none, with error set (a negative errno), when no
  // bus can be tried at all. onLost runs on the main thread, once, from a task of its own, when
  // the connection fails or ends (the connection may be destroyed there).
  static std::unique_ptr<BusConnection> open(Dispatcher &dispatcher,
                                             std::function<void(int error)> onLost, int &error);
  ~BusConnection();
  BusConnection(const BusConnection &) = delete;
  BusConnection &operator=(const BusConnection &) = delete;

  // A method call to fill in with sd_bus_message_append and hand to call() or send().
  BusMessage newMethodCall(const char *destination, const char *path, const char *interface,
                           const char *member);
  // Sends the call; onReply gets its reply or error reply (a time-out is one). False when it could
  // not be queued.
  bool call(BusMessage message, MessageHandler onReply);
  // Sends the call without asking for a reply. It is written at once when the bus can take it.
  bool send(BusMessage message);
  // Delivers each message that matches the rule, from the time the bus has installed it.
  bool subscribe(const std::string &rule, MessageHandler onMessage);
  // This connection's unique name (":1.42"); empty until the bus has greeted it.
  std::string uniqueName() const;

 private:
  BusConnection(Dispatcher &dispatcher, sd_bus *bus, sd_event *event,
                std::function<void(int)> onLost);
  // Runs what sd-event has ready, without waiting, until nothing is; then its descriptor shows
  // when there is more.
  void runEvents();
  void runSoon();
  void lost(int error);

  Dispatcher &dispatcher_;
  sd_bus *bus_;
  sd_event *event_;
  std::function<void(int)> onLost_;
  std::unique_ptr<DescriptorWatch> watch_;
  bool running_ = false;
  bool runQueued_ = false;
  bool lostReported_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vigil::platform
