// Reading the GlobalShortcuts portal's messages: a Request's Response (a code and a vardict with
// "session_handle" or "shortcuts"), ShortcutsChanged, and Activated/Deactivated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sd_bus_message;

namespace vigil::platform {

// A shortcut as the portal describes it; no trigger when it gives no "trigger_description".
struct DescribedShortcut {
  std::string id;
  std::optional<std::string> triggerDescription;
};

struct PortalResponse {
  // 0 granted, 1 cancelled by the user, 2 anything else (GNOME also grants with 2).
  std::uint32_t code = 2;
  std::optional<std::string> sessionHandle;
  std::vector<DescribedShortcut> shortcuts;
};

// org.freedesktop.portal.Request.Response (ua{sv}); none when it cannot be read.
std::optional<PortalResponse> readResponse(sd_bus_message *signal);

struct ShortcutsChange {
  std::string session;
  std::vector<DescribedShortcut> shortcuts;
};

// ShortcutsChanged (oa(sa{sv})).
std::optional<ShortcutsChange> readShortcutsChanged(sd_bus_message *signal);

struct Activation {
  std::string session;
  std::string shortcutId;
};

// Activated and Deactivated (osta{sv}): the session and the shortcut's id.
std::optional<Activation> readActivation(sd_bus_message *signal);

// The trigger description of the shortcut `id` among shortcuts; none when it is not there.
std::optional<DescribedShortcut> findShortcut(const std::vector<DescribedShortcut> &shortcuts,
                                              const std::string &id);

}  // namespace vigil::platform
