// A connection to the PulseAudio server over libpulse's threaded main loop, with blocking
// queries of the default devices. Record streams and default-device watches run on top of it.
// Every wait on the server is bounded, so a stopped server cannot hold a caller for good.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/thread-mainloop.h>

#include "pulse_plumbing/PulseTypes.h"

namespace pulse_plumbing {

class PulseConnection {
 public:
  // How long any one wait on the server lasts at most.
  static constexpr pa_usec_t kAnswerTimeoutUsec = 2'000'000;

  // Connects to the server that the environment names, never spawning one. Blocks until the
  // connection is ready or has failed; on failure fills error with the server's own text.
  static std::unique_ptr<PulseConnection> open(const std::string& clientName, PulseError& error);

  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Blocking queries; not for the PulseAudio thread. Empty when the server does not answer.
  std::optional<ServerDefaults> serverDefaults();
  std::optional<DeviceInfo> sinkInfo(const std::string& name);
  std::optional<DeviceInfo> sinkInfo(uint32_t index);
  std::optional<DeviceInfo> sourceInfo(const std::string& name);
  std::optional<DeviceInfo> sourceInfo(uint32_t index);
  // The default sink (or source) with its details; empty when there is none.
  std::optional<DeviceInfo> defaultDevice(DeviceKind kind);

  // The current error of the context (after a failed call); a timeout when the last wait ran out.
  PulseError lastError() const;

  // Called once, on the PulseAudio thread with the main-loop lock held, when a ready connection
  // breaks (the server went away). Set before anything else uses the connection.
  void setLostHandler(std::function<void()> onLost) { onLost_ = std::move(onLost); }
  // Disconnects without waiting on the server, so that every wait under way ends at once and
  // the lost handler is not called. Any thread except the PulseAudio one.
  void abort();

  // For the stream and watch classes built on this connection.
  pa_threaded_mainloop* mainloop() const { return mainloop_; }
  pa_context* context() const { return context_; }
  // Waits, with the main-loop lock held, for an operation whose callbacks signal the main loop;
  // cancels it when the server does not answer in time.
  bool await(pa_operation* operation);
  // Waits, with the main-loop lock held, until ready() holds (true) or the time is up (false).
  // ready() is re-checked whenever the main loop is signalled.
  bool waitUntil(const std::function<bool()>& ready);

  class Lock {
   public:
    explicit Lock(const PulseConnection& connection) : mainloop_(connection.mainloop_) {
      pa_threaded_mainloop_lock(mainloop_);
    }
    ~Lock() { pa_threaded_mainloop_unlock(mainloop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* mainloop_;
  };

 private:
  PulseConnection() = default;
  static void onContextState(pa_context* context, void* self);
  // Runs an info request whose callback fills a DeviceQuery, and waits for it.
  template <typename Request>
  std::optional<DeviceInfo> awaitDevice(Request request);

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  std::function<void()> onLost_;
  bool wasReady_ = false;  // guarded by the main-loop lock
  std::atomic<bool> timedOut_ = false;
};

}  // namespace pulse_plumbing
