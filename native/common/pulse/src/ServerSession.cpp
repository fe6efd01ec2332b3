// ServerSession: reconnection and refreshes on one serial thread, retried with a doubling delay.
#include "pulse_plumbing/ServerSession.h"

#include <algorithm>
#include <future>
#include <utility>

namespace pulse_plumbing {

// Keeps a server connection alive and has the hooks refresh their state on it. Refreshes,
// reconnections and retries run as tasks on control_, so they don't overlap; a lost connection is
// turned into such a task too. A refresh first reconnects if there is no usable connection, then
// calls the refresh hook, and a failure schedules another attempt until giveUpAfter_ has run out.
ServerSession::ServerSession(std::string clientName, Hooks hooks,
                             std::chrono::milliseconds giveUpAfter)
    : clientName_(std::move(clientName)), hooks_(std::move(hooks)), giveUpAfter_(giveUpAfter) {}

// The first refresh runs on control_ while the caller waits for its result, which is why the task
// may capture locals by reference. It calls refresh() directly, so a failure here goes back to the
// caller and is not retried.
std::unique_ptr<ServerSession> ServerSession::open(const std::string& clientName, Hooks hooks,
                                                   std::chrono::milliseconds giveUpAfter,
                                                   PulseError& error) {
  std::unique_ptr<ServerSession> self(new ServerSession(clientName, std::move(hooks), giveUpAfter));
  std::promise<std::optional<PulseError>> firstRefresh;
  self->control_.post([&] { firstRefresh.set_value(self->refresh()); });
  if (auto failure = firstRefresh.get_future().get()) {
    error = *failure;
    self->stop();
    return nullptr;
  }
  return self;
}

ServerSession::~ServerSession() { stop(); }

void ServerSession::stop() {
  // Ends a wait on a stopped server at once instead of letting it run out.
  stopping_ = true;
  withConnection([](PulseConnection* connection) {
    if (connection) connection->abort();
  });
  control_.close();
  // The hooks let go of the connection before it is destroyed, in the same order as in
  // reconnect().
  hooks_.detach();
  replaceConnection(nullptr);
}

void ServerSession::refreshSoon() {
  control_.post([this] { refreshOrRetry(); });
}

// The old connection is destroyed after the mutex is released: its destructor waits for the main
// loop's thread to end, and nobody needing connectionMutex_ should wait for that.
void ServerSession::replaceConnection(std::unique_ptr<PulseConnection> connection) {
  std::unique_ptr<PulseConnection> old;
  {
    std::lock_guard lock(connectionMutex_);
    old = std::exchange(connection_, std::move(connection));
  }
}

std::optional<PulseError> ServerSession::reconnect() {
  hooks_.detach();
  replaceConnection(nullptr);
  lost_ = false;
  PulseError error;
  auto connection = PulseConnection::open(clientName_, error);
  if (!connection) return error;
  {
    PulseConnection::Lock lock(*connection);
    // The handler runs on the connection's own loop thread. Reconnecting destroys that connection
    // and stops its loop, which a loop can't do from its own thread, so the work is posted to
    // control_.
    connection->setLostHandler([this] {
      control_.post([this] {
        lost_ = true;
        refreshOrRetry();
      });
    });
  }
  // False for the first connection, true for later ones. It stays set until a refresh succeeds, so
  // a failed refresh doesn't hide the reconnection from the hook.
  reconnected_ = everConnected_;
  everConnected_ = true;
  replaceConnection(std::move(connection));
  return std::nullopt;
}

std::optional<PulseError> ServerSession::refresh() {
  if (!connection_ || lost_) {
    if (auto error = reconnect()) return error;
  }
  if (auto error = hooks_.refresh(*this, *connection_, reconnected_)) return error;
  reconnected_ = false;
  return std::nullopt;
}

// Delays double from kFirstRetryDelay up to kMaxRetryDelay, and a success resets them.
void ServerSession::refreshOrRetry() {
  if (gaveUp_ || stopping_) return;
  const std::optional<PulseError> error = refresh();
  if (!error) {
    failingSince_.reset();
    retryDelay_ = kFirstRetryDelay;
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!failingSince_) failingSince_ = now;
  // Measured from the first failure in a row and tested after a failed attempt. With a limit of 10
  // s, a failure 9 s after the first is retried and one at 10 s gives up; a limit of zero retries
  // without end.
  if (giveUpAfter_.count() > 0 && now - *failingSince_ >= giveUpAfter_) {
    gaveUp_ = true;
    hooks_.detach();
    replaceConnection(nullptr);
    if (hooks_.onGiveUp) hooks_.onGiveUp(*error);
    return;
  }
  // A refresh requested while a retry is waiting may fail as well; it must neither add a second
  // timer nor double the delay again.
  if (retryPending_) return;
  retryPending_ = true;
  control_.postAfter(retryDelay_, [this] {
    retryPending_ = false;
    refreshOrRetry();
  });
  retryDelay_ = std::min(retryDelay_ * 2, kMaxRetryDelay);
}

}  // namespace pulse_plumbing
