// The shortcut as a GlobalShortcuts portal trigger: modifiers and an XKB key name joined by "+",
// such as "CTRL+ALT+v".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vigil::platform {

// Command and Control both become CTRL, Option becomes ALT, Shift becomes SHIFT; none for a key
// outside the shortcut key table.
std::optional<std::string> portalTriggerFor(std::uint32_t keyCode, std::uint32_t modifiers);

}  // namespace vigil::platform
