// Keeps a connection to the server alive: when the server goes away it reconnects with a
// bounded back-off, and after every (re)connection and every event it asks its owner to bring
// what it built on the connection up to date. All of that runs on the session's serial thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pulse_plumbing/PulseConnection.h"
#include "pulse_plumbing/SerialQueue.h"

namespace pulse_plumbing {

class ServerSession {
 public:
  // The first retry waits kFirstRetryDelay, each further one twice as long, up to kMaxRetryDelay.
  static constexpr std::chrono::milliseconds kFirstRetryDelay{100};
  static constexpr std::chrono::milliseconds kMaxRetryDelay{2000};

  struct Hooks {
    // Builds or updates what runs on the ready connection; an error means "try again later".
    // reconnected is true on the first call after a new connection replaced a lost one.
    // Handlers of what it builds may call session.refreshSoon().
    std::function<std::optional<PulseError>(ServerSession& session, PulseConnection& connection,
                                            bool reconnected)>
        refresh;
    // Drops everything built on the connection; called before a lost connection goes.
    std::function<void()> detach;
    // Called once when the session gives up (never when giveUpAfter is zero); nothing is retried
    // afterwards.
    std::function<void(const PulseError& error)> onGiveUp;
  };

  // Connects and runs the first refresh, waiting for both; on failure fills error. giveUpAfter
  // bounds how long the session keeps failing before it gives up; zero retries for good.
  static std::unique_ptr<ServerSession> open(const std::string& clientName, Hooks hooks,
                                             std::chrono::milliseconds giveUpAfter,
                                             PulseError& error);

  ~ServerSession();
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;

  // Asks for a refresh on the session's thread; from any thread.
  void refreshSoon();
  // Runs fn with the current connection (null while there is none), from any thread; the
  // connection stays while fn runs.
  template <typename Fn>
  auto withConnection(Fn fn) {
    std::lock_guard lock(connectionMutex_);
    return fn(connection_.get());
  }

  // Detaches and disconnects; after it returns no hook runs. Idempotent; not for use from a hook.
  void stop();

 private:
  ServerSession(std::string clientName, Hooks hooks, std::chrono::milliseconds giveUpAfter);
  std::optional<PulseError> refresh();
  void refreshOrRetry();
  std::optional<PulseError> reconnect();
  void replaceConnection(std::unique_ptr<PulseConnection> connection);

  std::string clientName_;
  Hooks hooks_;
  std::chrono::milliseconds giveUpAfter_;
  SerialQueue control_;
  std::atomic<bool> stopping_ = false;
  std::mutex connectionMutex_;  // held only to swap the connection and by withConnection
  // The rest is confined to the session's thread.
  std::unique_ptr<PulseConnection> connection_;
  bool lost_ = false;
  bool everConnected_ = false;
  bool reconnected_ = false;  // until the first successful refresh on a replacement connection
  bool gaveUp_ = false;
  bool retryPending_ = false;
  std::chrono::milliseconds retryDelay_ = kFirstRetryDelay;
  std::optional<std::chrono::steady_clock::time_point> failingSince_;
};

}  // namespace pulse_plumbing
