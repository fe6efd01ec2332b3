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
  if (clientFd < 0 || !authenticated || appPid <= 0) {
    log("requestPanicShutdown no connected app, launching restore");
    beginRestoreLaunchLocked("hotkey");
    return;
  }
  shutdownPending = true;
  const std::int32_t pid = appPid;
  const std::string id = "native-mac-" + std::to_string(wallClockMillisecondsNow());
  pendingShutdownId = id;
  // Armed before the send, so that a send that fails still ends in the kill.
  scheduleForceTerminate(pid, id);
  send({{"type", "panic.shutdown"},
        {"id", id},
        {"reason", "hotkey"},
        {"deadlineMs", defaultDeadlineMs}},
       [this, id, pid](bool sent) {
         log(std::string("panic.shutdown send ") + (sent ? "ok" : "failed") + " id=" + id +
             " pid=" + std::to_string(pid));
       });
}

void PanicHelper::scheduleForceTerminate(std::int32_t pid, const std::string &id) {
  // Captured now: the kill must reach this process, not one that reuses its pid meanwhile. Checked
  // after the capture, so that the process checked is the one captured or one already gone.
  std::shared_ptr<platform::CapturedProcess> process = panicPlatform.killer->capture(pid);
  const std::int32_t peer = peerPid;
  if (!panicPlatform.killer->isSelfOrAncestor(pid, peer)) {
    // The pid came from the client's word alone: it may name any process of the user.
    process.reset();
  }
  // Never cancelled: a timer whose request is no longer pending finds nothing to do.
  dispatcher.asyncBackgroundAfter(
      panicPlatform.forceTerminateDelay, [this, pid, peer, id, process] {
        stateQueue->async([this, pid, peer, id, process] {
          if (!shutdownPending || pendingShutdownId != id) return;
          if (process) {
            log("force kill pid=" + std::to_string(pid) + " id=" + id);
            process->kill();
          } else {
            log("force kill refused pid=" + std::to_string(pid) +
                " is not peerPid=" + std::to_string(peer) + " or its ancestor id=" + id);
          }
          shutdownPending = false;
          pendingShutdownId.reset();
        });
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
