// The panic request of a hot-key press: panic.shutdown with its deadline, the forced kill of the
// captured process when the request is still pending then, and the acknowledgement rules.
#include "PanicHelper.h"
#include "WallClock.h"

namespace vigil {

void PanicHelper::handleHotkey() {
  log("hotkey fired accelerator=" + currentAccelerator);
  stateQueue->async([this] { requestPanicShutdown(); });
}

void PanicHelper::requestPanicShutdown() {
  if (shutdownPending) {
    log("requestPanicShutdown ignored because shutdown is already pending");
    return;
  }
  const ClientConnection *client = connectionOf(currentClient);
  if (!client || client->appPid <= 0) {
    // The application may be that connection, about to say app.hello: a second one must not start.
    if (const std::int64_t waiting = waitingClient()) {
      log("requestPanicShutdown no connected app, no restore launch while generation=" +
          std::to_string(waiting) + " waits to authenticate");
      return;
    }
    log("requestPanicShutdown no connected app, launching restore");
    beginRestoreLaunchLocked("hotkey");
    return;
  }
  shutdownPending = true;
  const std::int32_t pid = client->appPid;
  const std::string id = "native-mac-" + std::to_string(wallClockMillisecondsNow());
  pendingShutdownId = id;
  // Armed before the send, so that a send that fails still ends in the kill.
  scheduleForceTerminate(pid, id, client->killTarget);
  send({{"type", "panic.shutdown"},
        {"id", id},
        {"reason", "hotkey"},
        {"deadlineMs", defaultDeadlineMs}},
       [this, id, pid](bool sent) {
         log(std::string("panic.shutdown send ") + (sent ? "ok" : "failed") + " id=" + id +
             " pid=" + std::to_string(pid));
       });
}

std::int64_t PanicHelper::waitingClient() const {
  for (const auto &[generation, connection] : connections) {
    if (!connection->authenticated) return generation;
  }
  return 0;
}

void PanicHelper::scheduleForceTerminate(std::int32_t pid, const std::string &id,
                                         platform::KillTarget target) {
  // Never cancelled: a timer whose request is no longer pending finds nothing to do. The process
  // was captured at app.hello, so the kill reaches it and never one that reused its pid.
  stateQueue->asyncAfter(
      panicPlatform.forceTerminateDelay, [this, pid, id, target = std::move(target)] {
        if (!shutdownPending || pendingShutdownId != id) return;
        if (target.process) {
          log("force kill pid=" + std::to_string(pid) + " id=" + id);
          target.process->kill();
        } else {
          log("force kill refused pid=" + std::to_string(pid) + " " + target.refusal + " id=" + id);
        }
        shutdownPending = false;
        pendingShutdownId.reset();
      });
}

void PanicHelper::applyPanicShutdownAck(const std::string &id, bool snapshotPersisted,
                                        bool handledAsTest) {
  // The id is only logged: an acknowledgement clears whichever request is pending.
  if (handledAsTest) {
    log("panic.shutdownAck handled as hotkey test id=" + id);
  } else if (snapshotPersisted) {
    log("panic.shutdownAck persisted id=" + id);
  } else {
    log("panic.shutdownAck without persisted snapshot id=" + id);
    return;
  }
  shutdownPending = false;
  pendingShutdownId.reset();
}

}  // namespace vigil
