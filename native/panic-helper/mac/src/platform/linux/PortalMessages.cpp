// sd-bus readers of the portal's signal bodies; see sd_bus_message_read(3) and
// sd_bus_message_enter_container(3).
#include "platform/linux/PortalMessages.h"

#include <cstring>
#include <functional>
#include <string_view>

#include <systemd/sd-bus.h>

namespace vigil::platform {
namespace {

// Copies the characters out, since sd-bus strings point into the message and end with it; null
// becomes empty because std::string cannot be built from null.
std::string text(const char *value) { return value ? value : ""; }

// Calls onEntry with each key of the a{sv} at the read position; onEntry reads the variant or
// gives false to have it skipped.
bool readVardict(sd_bus_message *message, const std::function<bool(std::string_view)> &onEntry) {
  // When onEntry gives true it must have read the whole variant, as leaving an entry with unread
  // contents fails; when it gives false the read position must still be before the variant, or the
  // skip fails.
  if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return false;
  int entered = 0;
  while ((entered = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
    const char *key = nullptr;
    if (sd_bus_message_read(message, "s", &key) < 0) return false;
    if (!onEntry(text(key)) && sd_bus_message_skip(message, "v") < 0) return false;
    if (sd_bus_message_exit_container(message) < 0) return false;
  }
  // Zero means the array's end was reached, a negative value that an entry could not be entered;
  // only the first counts as read.
  return entered == 0 && sd_bus_message_exit_container(message) >= 0;
}

// A variant holding a string or an object path (portals have sent handles as either).
std::optional<std::string> readTextVariant(sd_bus_message *message) {
  // Peeking does not move the read position, so a variant of another type, say a "u", is still
  // unread when none is returned and the caller can have it skipped.
  char type = 0;
  const char *contents = nullptr;
  if (sd_bus_message_peek_type(message, &type, &contents) < 0 || type != 'v' || !contents ||
      (std::strcmp(contents, "s") != 0 && std::strcmp(contents, "o") != 0)) {
    return std::nullopt;
  }
  const char *value = nullptr;
  if (sd_bus_message_enter_container(message, 'v', contents) < 0 ||
      sd_bus_message_read_basic(message, contents[0], &value) < 0 ||
      sd_bus_message_exit_container(message) < 0) {
    return std::nullopt;
  }
  return text(value);
}

// An a(sa{sv}) of shortcuts at the read position.
std::optional<std::vector<DescribedShortcut>> readShortcutArray(sd_bus_message *message) {
  if (sd_bus_message_enter_container(message, 'a', "(sa{sv})") < 0) return std::nullopt;
  std::vector<DescribedShortcut> shortcuts;
  int entered = 0;
  while ((entered = sd_bus_message_enter_container(message, 'r', "sa{sv}")) > 0) {
    const char *id = nullptr;
    if (sd_bus_message_read(message, "s", &id) < 0) return std::nullopt;
    DescribedShortcut shortcut{text(id), std::nullopt};
    const bool read = readVardict(message, [&](std::string_view key) {
      if (key != "trigger_description") return false;
      shortcut.triggerDescription = readTextVariant(message);
      // A description that is not text is skipped: the shortcut stays in the list without a
      // trigger.
      return shortcut.triggerDescription.has_value();
    });
    if (!read || sd_bus_message_exit_container(message) < 0) return std::nullopt;
    shortcuts.push_back(std::move(shortcut));
  }
  // An error midway drops the shortcuts already read, so callers never take a partial list for the
  // whole one.
  if (entered < 0 || sd_bus_message_exit_container(message) < 0) return std::nullopt;
  return shortcuts;
}

}  // namespace

// None means unreadable, not refused: onResponse then calls bindFailed, while a readable answer is
// judged by its code and contents.
std::optional<PortalResponse> readResponse(sd_bus_message *signal) {
  PortalResponse response;
  if (sd_bus_message_read(signal, "u", &response.code) < 0) return std::nullopt;
  // readVardict skips an entry whose callback gives false and still succeeds. A session_handle
  // holding a "u" would so pass unnoticed; this flag turns it into none.
  bool wellFormed = true;
  const bool read = readVardict(signal, [&](std::string_view key) {
    if (key == "session_handle") {
      response.sessionHandle = readTextVariant(signal);
      wellFormed = wellFormed && response.sessionHandle.has_value();
      return response.sessionHandle.has_value();
    }
    if (key == "shortcuts") {
      if (sd_bus_message_enter_container(signal, 'v', "a(sa{sv})") < 0) return false;
      auto shortcuts = readShortcutArray(signal);
      wellFormed = wellFormed && shortcuts && sd_bus_message_exit_container(signal) >= 0;
      if (shortcuts) response.shortcuts = std::move(*shortcuts);
      // True even after a failed read, because the variant has been entered and can no longer be
      // skipped; wellFormed is false by then, so the result is none either way.
      return true;
    }
    return false;
  });
  if (!read || !wellFormed) return std::nullopt;
  return response;
}

// An empty array is a valid change with no shortcuts, which onShortcutsChanged reports as no key
// assigned.
std::optional<ShortcutsChange> readShortcutsChanged(sd_bus_message *signal) {
  const char *session = nullptr;
  if (sd_bus_message_read(signal, "o", &session) < 0) return std::nullopt;
  auto shortcuts = readShortcutArray(signal);
  if (!shortcuts) return std::nullopt;
  return ShortcutsChange{text(session), std::move(*shortcuts)};
}

// Reads just the two leading strings; the timestamp and options after them stay unread.
std::optional<Activation> readActivation(sd_bus_message *signal) {
  const char *session = nullptr;
  const char *id = nullptr;
  if (sd_bus_message_read(signal, "os", &session, &id) < 0) return std::nullopt;
  return Activation{text(session), text(id)};
}

// The first match wins, returned as a copy. A match may still lack a trigger, so callers check
// triggerDescription as well.
std::optional<DescribedShortcut> findShortcut(const std::vector<DescribedShortcut> &shortcuts,
                                              const std::string &id) {
  for (const DescribedShortcut &shortcut : shortcuts) {
    if (shortcut.id == id) return shortcut;
  }
  return std::nullopt;
}

}  // namespace vigil::platform
