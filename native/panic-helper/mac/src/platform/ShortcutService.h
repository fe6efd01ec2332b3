// The system-wide keyboard shortcut service that the panic hot key is registered with: one press
// handler for the whole program, and registrations by virtual key code and modifier mask.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace vigil::platform {

// The identity given to every registration.
struct HotKeyIdentity {
  std::uint32_t signature = 0;
  std::uint32_t id = 0;
};

using HotKeyHandle = std::uintptr_t;

// What a service reports to its owner, on the main thread: each press of a registered shortcut,
// and each change of its own state worth a log line (a connection lost or back, registrations
// renewed), as a short English fragment.
struct ShortcutHandlers {
  std::function<void()> onPress;
  std::function<void(std::string_view)> onNotice;
};

// Every operation runs on the main thread, and presses are delivered there.
class ShortcutService {
 public:
  virtual ~ShortcutService() = default;

  // Arranges for the handlers to run from now on. Gives 0, or a nonzero status when presses
  // cannot be delivered.
  virtual std::int32_t installHandler(ShortcutHandlers handlers) = 0;

  // Gives 0 and sets handle when the shortcut is now held; any other status means it cannot be had.
  // A registration outlives a passing loss of the service: it is held again when the service
  // comes back.
  virtual std::int32_t registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                      HotKeyIdentity identity, HotKeyHandle &handle) = 0;

  virtual void unregisterHotKey(HotKeyHandle handle) = 0;

  // For services whose answer comes later (a desktop may first ask the user): onRefused runs once
  // if the registration behind handle, accepted for now, is refused after all; it is then gone.
  // Services that answer at once never call it.
  virtual void whenRefused(HotKeyHandle /*handle*/,
                           // NOLINTNEXTLINE(performance-unnecessary-value-param): overrides keep it
                           std::function<void(std::int32_t status)> /*onRefused*/) {}
};

}  // namespace vigil::platform
