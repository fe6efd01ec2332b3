// Runs an sd-bus connection's traffic on the main thread: a poller thread waits for what the
// connection asks for (sd_bus_get_events, sd_bus_get_timeout) and hands sd_bus_process to the main
// queue, so that the bus is only ever used, and its callbacks only ever run, on the main thread.
#pragma once

#include "platform/Dispatch.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

struct sd_bus;

namespace vigil::platform {

class SdBusPump {
 public:
  // onLost runs on the main thread, once, when the connection fails; the pump then stops.
  SdBusPump(Dispatcher &dispatcher, sd_bus *bus, std::function<void(int error)> onLost);
  ~SdBusPump();
  SdBusPump(const SdBusPump &) = delete;
  SdBusPump &operator=(const SdBusPump &) = delete;

  // Main thread: starts the poller and processes what is already queued.
  void start();
  // Main thread: after queueing messages, so that the poller waits for what the bus needs now.
  void rearm();

 private:
  void poll(int busFd);
  void process();

  Dispatcher &dispatcher_;
  sd_bus *bus_;
  std::function<void(int)> onLost_;
  // eventfds: "rearm" hands the poller new events and timeout; "stop" ends it.
  int rearmFd_ = -1;
  int stopFd_ = -1;
  std::atomic<short> events_{0};
  std::atomic<std::uint64_t> deadlineUs_{UINT64_MAX};
  std::thread poller_;
  // Lets work posted to the main loop notice that the pump has gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vigil::platform
