// Translation of the shortcut's virtual key codes and modifier mask to X11 keysyms and modifiers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vigil::platform {

// The X keysym of one of the 64 keys a shortcut may use, or none for any other code.
std::optional<unsigned long> keysymForVirtualKey(std::uint32_t keyCode);
// Its name ("v", "bracketleft", "F5"), or none for any other code.
std::optional<std::string_view> keyNameForVirtualKey(std::uint32_t keyCode);

// Command and Control both become Control, Option becomes Alt (Mod1), Shift stays Shift.
unsigned int x11ModifiersFor(std::uint32_t modifiers);

}  // namespace vigil::platform
