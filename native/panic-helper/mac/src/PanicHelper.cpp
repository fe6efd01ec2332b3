// Construction of the one PanicHelper, the start order of run() and the stop sequence.
#include "PanicHelper.h"

#include <unistd.h>

namespace vigil {

PanicHelper::PanicHelper(HelperSession helperSession, platform::Dispatcher &platformDispatcher,
                         const PanicPlatformFactory &makePlatform)
    : dispatcher(platformDispatcher),
      session(std::move(helperSession)),
      stateQueue(dispatcher.makeSerialQueue("panic-helper.state")),
      panicPlatform(
          makePlatform(dispatcher, session, [this](std::string_view line) { log(line); })) {}

PanicHelper::PanicHelper(HelperSession helperSession, platform::Dispatcher &platformDispatcher,
                         PanicPlatform services)
    : PanicHelper(std::move(helperSession), platformDispatcher,
                  [&services](platform::Dispatcher &, const HelperSession &,
                              const std::function<void(std::string_view)> &) {
                    return std::move(services);
                  }) {}

// The program never gets here (it ends by exit or a signal); tests do. Watches end on their queue,
// and work queued before finds no connection after the first round: what it queues in turn (a
// decision's send, then its write) is waited for by the two rounds after.
PanicHelper::~PanicHelper() {
  stateQueue->sync([this] {
    connections.clear();
    listenerWatch.reset();
  });
  stateQueue->sync([] {});
  stateQueue->sync([] {});
  for (const int fd : {listener, endpointLock}) {
    if (fd >= 0) ::close(fd);
  }
}

bool PanicHelper::run() {
  log("helper start endpoint=" + session.endpoint + " appPath=" + session.appPath);
  // Listening first: the application can connect while the shortcut service is still chosen.
  bool served = true;
  stateQueue->sync([this, &served] { served = startSocketServer(); });
  if (!served) return false;
  installHotkeyHandler();
  dispatcher.runMainLoop();
  cleanup();
  return true;
}

void PanicHelper::cleanup() {
  log("helper exiting");
  unregisterHotkey();
  stateQueue->async([this] {
    while (!connections.empty()) disconnectClient(connections.begin()->first);
  });
}

}  // namespace vigil
