// The system-wide keyboard shortcut service that the panic hot key is registered with: one press
// handler for the whole program, and registrations by virtual key code and modifier mask whose
// outcome, and every later change of it, is reported as the service learns it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vigil::platform {

// The identity given to every registration.
struct HotKeyIdentity {
  std::uint32_t signature = 0;
  std::uint32_t id = 0;
};

using HotKeyHandle = std::uintptr_t;

// Where a registration stands. The last four are final: the registration is then gone.
enum class ShortcutState {
  // In force: presses are delivered.
  held,
  // The desktop asks the user whether to allow it; not in force yet.
  asking,
  // Not in force because the service is not there (yet, or any more); it is held again, and
  // reported held, once the service is back.
  unavailable,
  // It cannot be had, typically because another application holds the combination.
  refused,
  // The user, or the desktop on their behalf, said no.
  declined,
  // The desktop's question went unanswered for too long; it was withdrawn.
  unanswered,
  // The desktop grants shortcuts only to applications that it knows by their id.
  needsAppId,
};

// After a final report the registration is gone.
inline bool isFinal(ShortcutState state) {
  return state != ShortcutState::held && state != ShortcutState::asking &&
         state != ShortcutState::unavailable;
}

struct ShortcutReport {
  ShortcutState state = ShortcutState::held;
  // The service's own code for the cause (an X error, a portal response), 0 when it has none.
  std::int32_t status = 0;
  // The key in force as the desktop describes it, when the desktop chooses or names keys itself.
  std::string trigger;
  // The desktop keeps a key other than the one asked for: the user decides there.
  bool otherKey = false;
  // What is wrong, in a short sentence for the log and the application; empty when held.
  std::string reason;

  static ShortcutReport of(ShortcutState state, std::int32_t status = 0, std::string reason = {}) {
    return {state, status, {}, false, std::move(reason)};
  }
  static ShortcutReport heldAs(std::string trigger, bool otherKey = false) {
    return {ShortcutState::held, 0, std::move(trigger), otherKey, {}};
  }
};

using ShortcutReportHandler = std::function<void(const ShortcutReport &)>;

// What a service reports to its owner, on the main thread: each press of a registered shortcut
// (a held key is one press), and each change of its own state worth a log line (a connection lost
// or back, registrations renewed), as a short English fragment.
struct ShortcutHandlers {
  std::function<void()> onPress;
  std::function<void(std::string_view)> onNotice;
};

// Every operation runs on the main thread and never waits for the desktop; presses and reports
// are delivered there.
class ShortcutService {
 public:
  virtual ~ShortcutService() = default;

  // Arranges for the handlers to run from now on. Gives 0, or a nonzero status when the service
  // cannot be reached now (registrations then wait for it).
  virtual std::int32_t installHandler(ShortcutHandlers handlers) = 0;

  // Starts holding the shortcut and gives the handle to let it go with. onReport runs later,
  // never from within this call, with the outcome and with every change after it, until the
  // registration is let go or a final report has ended it.
  virtual HotKeyHandle registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                      HotKeyIdentity identity, ShortcutReportHandler onReport) = 0;

  // Lets the shortcut go at once (nothing is reported for it afterwards); also after a final
  // report, when it does nothing.
  virtual void unregisterHotKey(HotKeyHandle handle) = 0;
};

}  // namespace vigil::platform
