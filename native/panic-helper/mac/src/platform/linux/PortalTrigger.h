// The shortcut as a GlobalShortcuts portal trigger (modifiers and an XKB key name joined by "+",
// such as "CTRL+ALT+v"), and whether a desktop's description of the key in force names it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vigil::platform {

// Command and Control both become CTRL, Option becomes ALT, Shift becomes SHIFT; none for a key
// outside the shortcut key table.
std::optional<std::string> portalTriggerFor(std::uint32_t keyCode, std::uint32_t modifiers);

// Whether description, as a desktop words the key in force ("Ctrl+Alt+V" on KDE, "Press
// <Control><Alt>v" on GNOME), names the same keys as trigger; none when it cannot be read (a
// translated text, say).
std::optional<bool> describesTrigger(std::string_view description, std::string_view trigger);

}  // namespace vigil::platform
