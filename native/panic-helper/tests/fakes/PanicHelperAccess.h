// The operations that PanicHelper keeps for its main loop and socket reader, for tests that play
// those themselves.
#pragma once

#include "PanicHelper.h"

namespace vigil::testing {

class PanicHelperAccess {
 public:
  explicit PanicHelperAccess(PanicHelper &accessed) : helper(accessed) {}

  // The socket side, on stateQueue as the socket server runs there. acceptClient takes fd over.
  std::int64_t acceptClient(int fd) {
    std::int64_t generation = 0;
    helper.stateQueue->sync([&] { generation = helper.acceptClient(fd); });
    return generation;
  }
  void disconnectClient(std::int64_t generation) {
    helper.stateQueue->sync([&] { helper.disconnectClient(generation); });
  }
  // Whether the connection is still open (it may have been dropped by vigil).
  bool connected(std::int64_t generation) {
    bool open = false;
    helper.stateQueue->sync([&] { open = helper.connectionOf(generation) != nullptr; });
    return open;
  }
  void send(const nlohmann::json &message, PanicHelper::Completion completion = {}) {
    helper.send(message, std::move(completion));
  }
  void handle(std::string_view json, std::int64_t generation) { helper.handle(json, generation); }

  // The main loop's side.
  void installHotkeyHandler() { helper.installHotkeyHandler(); }
  void configureHotkey(const std::string &id, const std::string &requested) {
    helper.configureHotkey(id, requested);
  }
  void handleHotkey() { helper.handleHotkey(); }
  std::optional<std::string> mainAppBundleURL() const { return helper.mainAppBundleURL(); }

 private:
  PanicHelper &helper;
};

}  // namespace vigil::testing
