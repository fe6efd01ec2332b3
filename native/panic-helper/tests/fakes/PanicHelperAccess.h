// The operations that PanicHelper keeps for its main loop and socket reader, for tests that play
// those themselves.
#pragma once

#include "PanicHelper.h"

namespace vigil::testing {

class PanicHelperAccess {
 public:
  explicit PanicHelperAccess(PanicHelper &accessed) : helper(accessed) {}

  // The socket side.
  void setNoSigpipe(int fd) { helper.setNoSigpipe(fd); }
  std::int64_t acceptClient(int fd) { return helper.acceptClient(fd); }
  void readClientLoop(int fd, std::int64_t generation) { helper.readClientLoop(fd, generation); }
  void disconnectClient(int fd, std::int64_t generation) {
    helper.disconnectClient(fd, generation);
  }
  std::optional<std::vector<std::uint8_t>> readExact(int fd, std::size_t count) {
    return helper.readExact(fd, count);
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
