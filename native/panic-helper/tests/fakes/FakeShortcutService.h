// A scriptable shortcut service: records registrations, refuses them with a chosen status, and
// delivers presses when the test asks.
#pragma once

#include "platform/ShortcutService.h"

#include <map>

namespace vigil::testing {

// Used on the main thread only (the test's thread), like the real service.
class FakeShortcutService final : public platform::ShortcutService {
 public:
  struct Registration {
    std::uint32_t keyCode;
    std::uint32_t modifiers;
    platform::HotKeyIdentity identity;
  };

  std::int32_t installHandler(platform::ShortcutHandlers handlers) override {
    onPress = std::move(handlers.onPress);
    return installStatus;
  }

  std::int32_t registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                              platform::HotKeyIdentity identity,
                              platform::HotKeyHandle &handle) override {
    ++registerCalls;
    if (registerStatus != 0) return registerStatus;
    handle = nextHandle++;
    active.emplace(handle, Registration{keyCode, modifiers, identity});
    return 0;
  }

  void unregisterHotKey(platform::HotKeyHandle handle) override { active.erase(handle); }

  // A press fires only while something is registered, as with a real grab.
  void press() {
    if (!active.empty() && onPress) onPress();
  }

  std::int32_t installStatus = 0;
  std::int32_t registerStatus = 0;
  int registerCalls = 0;
  std::map<platform::HotKeyHandle, Registration> active;

 private:
  std::function<void()> onPress;
  platform::HotKeyHandle nextHandle = 1;
};

}  // namespace vigil::testing
