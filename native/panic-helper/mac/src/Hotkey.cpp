// Global hotkey registration: the press handler, configureHotkey's unregister-parse-register
// sequence, and the hotkey.status reports of what the desktop made of the registration. Main
// thread only.
#include "PanicHelper.h"

namespace vigil {
namespace {

using platform::ShortcutState;

// The four-character code "VGLK" read as a big-endian number, and the fixed id.
constexpr platform::HotKeyIdentity kHotKeyIdentity{('V' << 24) | ('G' << 16) | ('L' << 8) | 'K',
                                                   1001};

constexpr char kInvalidMessage[] = "Shortcut must include a modifier and a key.";
constexpr char kConflictMessage[] = "Shortcut is already used by another application or system.";
constexpr char kAskingMessage[] = "Answer the desktop's dialog to allow the shortcut.";
constexpr char kDeclinedMessage[] =
    "The shortcut was declined in the desktop's dialog; configure it again to ask again.";
constexpr char kUnansweredMessage[] =
    "The desktop's dialog was not answered in time; configure the shortcut again to ask again.";
constexpr char kNeedsAppIdMessage[] =
    "The desktop grants shortcuts only to applications it knows: set appId in the session file "
    "to the name of the application's .desktop file.";
// Sent only after an earlier status such as "pending", to tell the application that the matter is
// settled.
constexpr char kInForceMessage[] = "The shortcut is in force.";

// These names go to the log only; the application gets the status strings of statusFor, which can
// differ: refused is logged as "refused" but sent as "system-conflict".
const char *stateName(ShortcutState state) {
  switch (state) {
    case ShortcutState::held:
      return "held";
    case ShortcutState::asking:
      return "asking";
    case ShortcutState::unavailable:
      return "unavailable";
    case ShortcutState::refused:
      return "refused";
    case ShortcutState::declined:
      return "declined";
    case ShortcutState::unanswered:
      return "unanswered";
    case ShortcutState::needsAppId:
      return "needs-app-id";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "unknown";
}

// The status and message the application gets for a report; no status for a plain grant.
struct StatusText {
  std::string status;
  std::string message;
};

// reportedBefore: the application was told something else about this registration earlier.
std::optional<StatusText> statusFor(const platform::ShortcutReport &report, bool reportedBefore) {
  switch (report.state) {
    case ShortcutState::held:
      // Still a success, so the status is "registered", but it is sent even as the first report:
      // the key that works is not the one the application asked for.
      if (report.otherKey) {
        return StatusText{"registered",
                          "The desktop keeps its own key for this shortcut: " + report.trigger +
                              ". It is changed in the desktop's settings."};
      }
      // A grant that follows "pending" has to be sent, or the application would go on showing the
      // question as open. A grant that comes first yields nothing.
      if (reportedBefore) return StatusText{"registered", kInForceMessage};
      return std::nullopt;
    case ShortcutState::asking:
      return StatusText{"pending", kAskingMessage};
    case ShortcutState::unavailable:
      return StatusText{"unavailable", report.reason};
    case ShortcutState::refused:
      return StatusText{"system-conflict", kConflictMessage};
    case ShortcutState::declined:
      return StatusText{"declined", kDeclinedMessage};
    case ShortcutState::unanswered:
      return StatusText{"unanswered", kUnansweredMessage};
    case ShortcutState::needsAppId:
      return StatusText{"app-id-required", kNeedsAppIdMessage};
  }
  return std::nullopt;
}

}  // namespace

// Both callbacks hold a bare this, so the helper must live for as long as the handler can be
// called. A failing status is logged and changes nothing else here.
void PanicHelper::installHotkeyHandler() {
  const std::int32_t status = panicPlatform.shortcuts->installHandler(
      {.onPress = [this] { handleHotkey(); },
       .onNotice = [this](std::string_view notice) { log("hotkey " + std::string(notice)); }});
  log("hotkey handler install status=" + std::to_string(status));
}

// Replaces the current shortcut. Text that does not parse is answered at once with "invalid";
// otherwise the outcome arrives through handleHotkeyReport, possibly several times for one
// request, and each status sent carries this request's id.
void PanicHelper::configureHotkey(const std::string &id, const std::string &requested) {
  // No real shortcut is this long; answering with the whole text could pass the frame limit.
  const bool oversized = requested.size() > maxAcceleratorLength;
  const std::string accelerator = oversized ? shortenedAccelerator(requested) : requested;
  // Set before parsing, so it also holds text that is then rejected; handleHotkey writes it to the
  // log on a press.
  currentAccelerator = accelerator;
  log("configureHotkey begin accelerator=" + accelerator);
  // The earlier shortcut is gone from here on, whatever the outcome.
  unregisterHotkey();

  // Oversized text is not parsed even in its shortened form, which could pass for a shortcut
  // nobody requested.
  const auto parsed = oversized ? std::nullopt : parseAccelerator(accelerator);
  if (!parsed) {
    log("configureHotkey invalid accelerator=" + accelerator);
    sendHotkeyStatus(id, accelerator, "invalid", kInvalidMessage);
    return;
  }
  // Shared with the callback, because reports can come after this function has returned and still
  // need the id, the accelerator and what was last sent.
  auto attempt = std::make_shared<HotkeyAttempt>();
  attempt->id = id;
  attempt->accelerator = accelerator;
  attempt->parsed = *parsed;
  const platform::HotKeyHandle handle = panicPlatform.shortcuts->registerHotKey(
      parsed->keyCode, parsed->modifiers, kHotKeyIdentity,
      [this, attempt](const platform::ShortcutReport &report) {
        handleHotkeyReport(*attempt, report);
      });
  // handleHotkeyReport accepts a report only while these two handles agree, so both have to be set
  // from the same registration.
  attempt->handle = handle;
  hotKeyRef = handle;
}

// Turns one report into log lines and at most one message to the application. The attempt carries
// the memory between reports: whether the grant was logged, and the last status and trigger sent.
void PanicHelper::handleHotkeyReport(HotkeyAttempt &attempt,
                                     const platform::ShortcutReport &report) {
  // Drops late reports of a shortcut that has since been replaced or unregistered, which would
  // otherwise be sent as news about a registration no longer in place.
  if (hotKeyRef != attempt.handle) return;
  // Logs the registration once, however often the grant is repeated.
  if (report.state == ShortcutState::held && !attempt.held) {
    attempt.held = true;
    log("configureHotkey registered accelerator=" + attempt.accelerator +
        " modifiers=" + std::to_string(attempt.parsed.modifiers) +
        " keyCode=" + std::to_string(attempt.parsed.keyCode));
  }
  if (report.state == ShortcutState::refused) {
    // A grant without a trigger is left out of the branch below, as the "registered" line already
    // covers it.
    log("configureHotkey RegisterEventHotKey failed status=" + std::to_string(report.status));
  } else if (report.state != ShortcutState::held || !report.trigger.empty()) {
    log("configureHotkey " + std::string(stateName(report.state)) +
        " accelerator=" + attempt.accelerator + " status=" + std::to_string(report.status) +
        " trigger=" + report.trigger + " reason=" + report.reason);
  }
  // After a final state the handle is forgotten without calling unregisterHotKey, so a later
  // configureHotkey has nothing to undo and further reports of this attempt stop at the check
  // above. The present report is still sent below.
  if (platform::isFinal(report.state)) hotKeyRef.reset();

  // An empty lastStatus means that nothing has been sent for this attempt. Reports asking, held,
  // held give "pending", "registered" and then silence; a lone plain held gives no message at all.
  const auto text = statusFor(report, !attempt.lastStatus.empty());
  // A desktop may repeat itself (a second bind, a restart): the application hears each news once.
  if (!text || (text->status == attempt.lastStatus && report.trigger == attempt.lastTrigger)) {
    return;
  }
  // Both are compared, so a second "registered" with a changed trigger is sent again.
  attempt.lastStatus = text->status;
  attempt.lastTrigger = report.trigger;
  sendHotkeyStatus(attempt.id, attempt.accelerator, text->status, text->message, report.trigger);
}

// Builds the message for immediate rejections and for later reports alike. The members message and
// trigger are left out when there is nothing to say, rather than sent empty.
void PanicHelper::sendHotkeyStatus(const std::string &id, const std::string &accelerator,
                                   const std::string &status,
                                   const std::optional<std::string> &message,
                                   const std::string &trigger) {
  log("hotkey.status status=" + status + " accelerator=" + accelerator);
  nlohmann::json registration{
      {"accelerator", accelerator}, {"label", acceleratorLabel(accelerator)}, {"status", status}};
  if (message) registration["message"] = *message;
  if (!trigger.empty()) registration["trigger"] = trigger;
  send({{"type", "hotkey.status"}, {"id", id}, {"registration", std::move(registration)}});
}

// Does nothing when no shortcut is registered, so configureHotkey can call it without checking.
// Clearing the handle also makes later reports of the old attempt fail the comparison in
// handleHotkeyReport.
void PanicHelper::unregisterHotkey() {
  if (!hotKeyRef) return;
  panicPlatform.shortcuts->unregisterHotKey(*hotKeyRef);
  hotKeyRef.reset();
}

}  // namespace vigil
