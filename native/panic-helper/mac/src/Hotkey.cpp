// Global hotkey registration and its status reports (placeholder until the shortcut service lands).
#include "PanicHelper.h"

namespace vigil {

void PanicHelper::installHotkeyHandler() {}

void PanicHelper::configureHotkey(const std::string &id, const std::string &accelerator) {
  currentAccelerator = accelerator;
  log("configureHotkey id=" + id + " accelerator=" + accelerator);
}

void PanicHelper::sendHotkeyStatus(const std::string &, const std::string &, const std::string &,
                                   const std::optional<std::string> &) {}

void PanicHelper::unregisterHotkey() { hotKeyRef.reset(); }

} // namespace vigil
