// Construction of the one PanicHelper, the start order of run() and the stop sequence.
#include "PanicHelper.h"

#include <unistd.h>

namespace vigil {

PanicHelper::PanicHelper(HelperSession helperSession, platform::Dispatcher &platformDispatcher)
    : dispatcher(platformDispatcher), session(std::move(helperSession)),
      stateQueue(dispatcher.makeSerialQueue("panic-helper.state")),
      sendQueue(dispatcher.makeSerialQueue("panic-helper.send")) {}

void PanicHelper::run() {
  log("helper start endpoint=" + session.endpoint + " appPath=" + session.appPath);
  installHotkeyHandler();
  // The socket server keeps this background worker for the rest of the process.
  dispatcher.asyncBackground([this] { runSocketServer(); });
  dispatcher.runMainLoop();
  cleanup();
}

void PanicHelper::cleanup() {
  log("helper exiting");
  unregisterHotkey();
  stateQueue->async([this] {
    if (clientFd >= 0) {
      ::close(clientFd);
      clientFd = -1;
    }
  });
}

} // namespace vigil
