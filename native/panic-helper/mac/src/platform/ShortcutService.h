// The system-wide keyboard shortcut service that the panic hot key is registered with: one press
// handler for the whole program, and registrations by virtual key code and modifier mask.
#pragma once

#include <cstdint>
#include <functional>

namespace vigil::platform {

// The identity given to every registration.
struct HotKeyIdentity {
  std::uint32_t signature = 0;
  std::uint32_t id = 0;
};

using HotKeyHandle = std::uintptr_t;

// Every operation runs on the main thread, and presses are delivered there.
class ShortcutService {
 public:
  virtual ~ShortcutService() = default;

  // Arranges for onPress to run on every press of a registered shortcut. Gives 0, or a nonzero
  // status when presses cannot be delivered.
  virtual std::int32_t installHandler(std::function<void()> onPress) = 0;

  // Gives 0 and sets handle when the shortcut is now held; any other status means it cannot be had.
  virtual std::int32_t registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                      HotKeyIdentity identity, HotKeyHandle &handle) = 0;

  virtual void unregisterHotKey(HotKeyHandle handle) = 0;

  // For services whose answer comes later (a desktop may first ask the user): onRefused runs once
  // if the registration behind handle, accepted for now, is refused after all; it is then gone.
  // Services that answer at once never call it.
  virtual void whenRefused(HotKeyHandle /*handle*/,
                           std::function<void(std::int32_t status)> /*onRefused*/) {}
};

}  // namespace vigil::platform
