// The message protocol: parsing and dispatching incoming messages, the application's
// authentication with the session token, and the gating of every other message.
#include "Members.h"
#include "PanicHelper.h"

namespace vigil {
namespace {

// Compares every byte whatever the first difference, so the time taken does not reveal how much
// of a guessed token was right.
bool tokensEqual(std::string_view received, std::string_view expected) {
  // A length mismatch sets a bit that nothing clears again, because the loop only ORs into it;
  // equal leading bytes cannot make up for it.
  unsigned char difference = received.size() == expected.size() ? 0 : 1;
  // The number of rounds follows the expected token, not what the client sent, and a shorter
  // received token is read as zeros past its end. For "ab" against "abc", difference starts at 1
  // and the third round ORs in 'c', so the result is false.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const char got = i < received.size() ? received[i] : '\0';
    difference |= static_cast<unsigned char>(got ^ expected[i]);
  }
  return difference == 0;
}

nlohmann::json helperHello() {
  return {{"type", "helper.hello"},
          {"protocolVersion", protocolVersion},
          {"helperVersion", helperVersion},
          {"status", "ready"}};
}

}  // namespace

// Runs inside takeFrame on a view of the connection's read buffer, so the handlers copy what they
// need before they queue their decision on stateQueue. Messages of an unlisted type are dropped
// without a log line, and the connection stays open.
void PanicHelper::handle(std::string_view json, std::int64_t generation) {
  // With exceptions turned off, broken JSON gives a discarded value, which is not an object and so
  // ends in the same branch as a valid non-object.
  const auto message = nlohmann::json::parse(json, nullptr, false);
  if (!message.is_object() || !message.contains("type") || !message["type"].is_string()) {
    log("invalid json message");
    return;
  }
  const auto &type = message["type"].get_ref<const std::string &>();
  if (type == "app.hello") {
    handleAppHello(message, generation);
  } else if (type == "hotkey.configure") {
    handleHotkeyConfigure(message, generation);
  } else if (type == "app.state") {
    handleAppState(message, generation);
  } else if (type == "panic.shutdownAck") {
    handlePanicShutdownAck(message, generation);
  }
}

void PanicHelper::handleAppHello(const nlohmann::json &message, std::int64_t generation) {
  auto token = memberString(message, "sessionToken");
  const auto version = memberInt64(message, "protocolVersion");
  const auto pid = memberInt32(message, "pid");
  stateQueue->async([this, token = std::move(token), version, pid, generation] {
    acceptAppHello(token, version, pid, generation);
  });
}

void PanicHelper::acceptAppHello(const std::string &token, std::int64_t version, std::int32_t pid,
                                 std::int64_t generation) {
  // Looked up again by generation, since the connection may have ended between the queueing and
  // this run.
  ClientConnection *connection = connectionOf(generation);
  if (!connection) {
    log("app.hello ignored stale generation=" + std::to_string(generation));
    return;
  }
  // While another client holds the slot, the decision is kept and not made. resumeParkedClients
  // queues it again once the slot is free, and it may be held once more if another waiting client
  // gets in first.
  if (connection->parked) {
    connection->heldWork.emplace_back([this, token, version, pid, generation] {
      acceptAppHello(token, version, pid, generation);
    });
    return;
  }
  // A rejected hello does not close the connection: the client may try again until its deadline or
  // its frame limit ends it.
  if (!tokensEqual(token, session.token)) {
    log("app.hello rejected token mismatch");
    return;
  }
  if (version != protocolVersion) {
    log("app.hello rejected protocolVersion=" + std::to_string(version));
    return;
  }
  connection->authenticated = true;
  endDeadline(*connection);
  connection->appPid = pid;
  // From here isAuthenticated accepts this generation and send addresses it. It must be set before
  // parkWaitingClients, which parks every connection except the current one.
  currentClient = generation;
  // The application has arrived, so a new restore launch may be queued again without waiting for
  // the timeout.
  restoreLaunchPending = false;
  log("app.hello accepted pid=" + std::to_string(pid));
  // Cleared first, so that a repeated hello without a positive pid does not keep the target of the
  // earlier one.
  connection->killTarget = {};
  if (pid > 0) {
    // A refused pid does not undo the hello: the client stays authenticated, and only the forced
    // kill has no process to act on.
    connection->killTarget = panicPlatform.killer->target(pid, connection->peer.get());
    if (!connection->killTarget.process) logUnkillablePid(pid, *connection);
  }
  // The slot is taken: whoever else waits does so until this connection ends.
  parkWaitingClients();
  updateAccepting();
  send(helperHello());
}

void PanicHelper::logUnkillablePid(std::int32_t pid, const ClientConnection &connection) {
  const std::string peerPid = std::to_string(connection.peer ? connection.peer->pid() : 0);
  const std::string &refusal = connection.killTarget.refusal;
  // The wording is chosen by the refusal's text, so this prefix has to stay in step with the one
  // the killer writes.
  if (refusal.starts_with("is not peerPid=")) {
    log("app.hello pid mismatch pid=" + std::to_string(pid) + " peerPid=" + peerPid +
        ", it will not be killed");
  } else {
    log("app.hello pid refused pid=" + std::to_string(pid) + " " + refusal + " peerPid=" + peerPid +
        ", it will not be killed");
  }
}

void PanicHelper::handleHotkeyConfigure(const nlohmann::json &message, std::int64_t generation) {
  auto id = memberString(message, "id");
  auto accelerator = memberString(message, "accelerator");
  // The gate is checked inside the task: an app.hello from an earlier frame was queued before it
  // on the same serial queue and is already decided.
  stateQueue->async([this, id = std::move(id), accelerator = std::move(accelerator), generation] {
    if (!isAuthenticated(generation)) {
      log("hotkey.configure ignored before authentication");
      return;
    }
    log("hotkey.configure queued id=" + id + " accelerator=" + shortenedAccelerator(accelerator));
    // Counted until the main thread has taken it, so that a flood waits at the socket instead.
    auto claim = incomingBudget.claim(id.size() + accelerator.size() + queuedWorkOverhead);
    dispatcher.asyncMain(
        [this, id, accelerator, claim = std::move(claim)] { configureHotkey(id, accelerator); });
  });
}

void PanicHelper::handleAppState(const nlohmann::json &message, std::int64_t generation) {
  auto state = memberString(message, "state");
  stateQueue->async([this, state = std::move(state), generation] {
    if (!isAuthenticated(generation) || state != "normal-quit") {
      return;
    }
    log("normal quit received");
    // The termination does not unwind: the shortcut is given back first (a desktop session
    // closed).
    dispatcher.asyncMain([this] {
      unregisterHotkey();
      dispatcher.terminate();
    });
  });
}

void PanicHelper::handlePanicShutdownAck(const nlohmann::json &message, std::int64_t generation) {
  const auto handledAsTest = memberBool(message, "handledAsTest");
  const auto snapshotPersisted = memberBool(message, "snapshotPersisted");
  auto id = memberString(message, "id");
  stateQueue->async([this, id = std::move(id), snapshotPersisted, handledAsTest, generation] {
    // An acknowledgement from a connection that has ended or never held the slot changes nothing,
    // even if its id matches.
    if (!isAuthenticated(generation)) {
      return;
    }
    applyPanicShutdownAck(id, snapshotPersisted, handledAsTest);
  });
}

// Generations start at 1 and currentClient is 0 when nobody is authenticated; without the first
// test, generation 0 would then pass.
bool PanicHelper::isAuthenticated(std::int64_t generation) const {
  return generation != 0 && generation == currentClient;
}

}  // namespace vigil
