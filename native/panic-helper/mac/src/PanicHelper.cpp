// Construction of the one PanicHelper, the start order of run() and the stop sequence.
#include "PanicHelper.h"

namespace vigil {

PanicHelper::PanicHelper(HelperSession helperSession, platform::Dispatcher &platformDispatcher,
                         const PanicPlatformFactory &makePlatform)
    : dispatcher(platformDispatcher),
      session(std::move(helperSession)),
      stateQueue(dispatcher.makeSerialQueue("panic-helper.state")),
      sendQueue(dispatcher.makeSerialQueue("panic-helper.send")),
      panicPlatform(
          makePlatform(dispatcher, session, [this](std::string_view line) { log(line); })) {}

PanicHelper::PanicHelper(HelperSession helperSession, platform::Dispatcher &platformDispatcher,
                         PanicPlatform services)
    : PanicHelper(std::move(helperSession), platformDispatcher,
                  [&services](platform::Dispatcher &, const HelperSession &,
                              const std::function<void(std::string_view)> &) {
                    return std::move(services);
                  }) {}

void PanicHelper::run() {
  log("helper start endpoint=" + session.endpoint + " appPath=" + session.appPath);
  // The socket server keeps this background worker for the rest of the process. It starts first:
  // the application must reach vigil whatever the desktop's shortcut service takes to answer.
  dispatcher.asyncBackground([this] { runSocketServer(); });
  installHotkeyHandler();
  dispatcher.runMainLoop();
  cleanup();
}

void PanicHelper::cleanup() {
  log("helper exiting");
  unregisterHotkey();
  // The socket reader owns the descriptor and closes it once it sees the end.
  stateQueue->async([this] {
    if (outbox) {
      dropClient(*outbox);
    }
  });
}

}  // namespace vigil
