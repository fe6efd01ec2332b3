// A scriptable shortcut service: records registrations, answers each with a chosen report (held
// unless told otherwise), sends later reports and delivers presses when the test asks.
#pragma once

#include "platform/Dispatch.h"
#include "platform/ShortcutService.h"

#include <map>

namespace vigil::testing {

// Used on the main thread only (the test's thread), like the real service. Reports go through
// the dispatcher's main queue, as a real service's do; without one none are sent.
class FakeShortcutService final : public platform::ShortcutService {
 public:
  struct Registration {
    std::uint32_t keyCode;
    std::uint32_t modifiers;
    platform::HotKeyIdentity identity;
    platform::ShortcutReportHandler onReport;
  };

  explicit FakeShortcutService(platform::Dispatcher *mainLoop = nullptr) : dispatcher(mainLoop) {}

  std::int32_t installHandler(platform::ShortcutHandlers handlers) override {
    onPress = std::move(handlers.onPress);
    return installStatus;
  }

  platform::HotKeyHandle registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                        platform::HotKeyIdentity identity,
                                        platform::ShortcutReportHandler onReport) override {
    ++registerCalls;
    const platform::HotKeyHandle handle = nextHandle++;
    active.emplace(handle, Registration{keyCode, modifiers, identity, std::move(onReport)});
    report(handle, firstReport);
    return handle;
  }

  void unregisterHotKey(platform::HotKeyHandle handle) override { active.erase(handle); }

  // Sends a report for a registration, later, as the service would; a final one ends it now.
  void report(platform::HotKeyHandle handle, const platform::ShortcutReport &report) {
    const auto found = active.find(handle);
    if (found == active.end() || !dispatcher) return;
    dispatcher->asyncMain([onReport = found->second.onReport, report] { onReport(report); });
    if (platform::isFinal(report.state)) active.erase(found);
  }

  // Every later registration is refused with this status.
  void refuseWith(std::int32_t status) {
    firstReport = platform::ShortcutReport::of(platform::ShortcutState::refused, status);
  }

  // A press fires only while something is registered, as with a real grab.
  void press() {
    if (!active.empty() && onPress) onPress();
  }

  std::int32_t installStatus = 0;
  platform::ShortcutReport firstReport;
  int registerCalls = 0;
  std::map<platform::HotKeyHandle, Registration> active;

 private:
  platform::Dispatcher *dispatcher;
  std::function<void()> onPress;
  platform::HotKeyHandle nextHandle = 1;
};

}  // namespace vigil::testing
