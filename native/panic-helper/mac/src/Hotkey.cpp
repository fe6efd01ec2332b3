// Global hotkey registration: the press handler, configureHotkey's unregister-parse-register
// sequence and the hotkey.status reports of its failures. Main thread only.
#include "PanicHelper.h"

namespace vigil {
namespace {

// The four-character code "VGLK" read as a big-endian number, and the fixed id.
constexpr platform::HotKeyIdentity kHotKeyIdentity{('V' << 24) | ('G' << 16) | ('L' << 8) | 'K',
                                                   1001};

constexpr char kInvalidMessage[] = "Shortcut must include a modifier and a key.";
constexpr char kConflictMessage[] = "Shortcut is already used by another application or system.";

}  // namespace

void PanicHelper::installHotkeyHandler() {
  const std::int32_t status = panicPlatform.shortcuts->installHandler(
      {.onPress = [this] { handleHotkey(); },
       .onNotice = [this](std::string_view notice) { log("hotkey " + std::string(notice)); }});
  log("hotkey handler install status=" + std::to_string(status));
}

void PanicHelper::configureHotkey(const std::string &id, const std::string &requested) {
  // No real shortcut is this long; answering with the whole text could pass the frame limit.
  const bool oversized = requested.size() > maxAcceleratorLength;
  const std::string accelerator = oversized ? shortenedAccelerator(requested) : requested;
  currentAccelerator = accelerator;
  log("configureHotkey begin accelerator=" + accelerator);
  // The earlier shortcut is gone from here on, whatever the outcome.
  unregisterHotkey();

  const auto parsed = oversized ? std::nullopt : parseAccelerator(accelerator);
  if (!parsed) {
    log("configureHotkey invalid accelerator=" + accelerator);
    sendHotkeyStatus(id, accelerator, "invalid", kInvalidMessage);
    return;
  }
  platform::HotKeyHandle handle = 0;
  const std::int32_t status = panicPlatform.shortcuts->registerHotKey(
      parsed->keyCode, parsed->modifiers, kHotKeyIdentity, handle);
  if (status == 0) {
    hotKeyRef = handle;
    log("configureHotkey registered accelerator=" + accelerator + " modifiers=" +
        std::to_string(parsed->modifiers) + " keyCode=" + std::to_string(parsed->keyCode));
    auto onRefused = [this, handle, id, accelerator](std::int32_t late) {
      if (hotKeyRef == handle) hotKeyRef.reset();
      reportRefusedHotkey(id, accelerator, late);
    };
    panicPlatform.shortcuts->whenRefused(handle, std::move(onRefused));
    return;
  }
  reportRefusedHotkey(id, accelerator, status);
}

void PanicHelper::reportRefusedHotkey(const std::string &id, const std::string &accelerator,
                                      std::int32_t status) {
  log("configureHotkey RegisterEventHotKey failed status=" + std::to_string(status));
  sendHotkeyStatus(id, accelerator, "system-conflict", kConflictMessage);
}

void PanicHelper::sendHotkeyStatus(const std::string &id, const std::string &accelerator,
                                   const std::string &status,
                                   const std::optional<std::string> &message) {
  log("hotkey.status status=" + status + " accelerator=" + accelerator);
  if (status == "registered") return;

  nlohmann::json registration{
      {"accelerator", accelerator}, {"label", acceleratorLabel(accelerator)}, {"status", status}};
  if (message) registration["message"] = *message;
  send({{"type", "hotkey.status"}, {"id", id}, {"registration", std::move(registration)}});
}

void PanicHelper::unregisterHotkey() {
  if (!hotKeyRef) return;
  panicPlatform.shortcuts->unregisterHotKey(*hotKeyRef);
  hotKeyRef.reset();
}

}  // namespace vigil
