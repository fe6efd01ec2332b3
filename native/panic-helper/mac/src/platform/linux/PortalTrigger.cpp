// Portal trigger text from the X11 key table: the portal names keys by their XKB keysym names.
#include "platform/linux/PortalTrigger.h"

#include "platform/linux/X11KeyMap.h"

#include <X11/Xlib.h>

namespace vigil::platform {

std::optional<std::string> portalTriggerFor(std::uint32_t keyCode, std::uint32_t modifiers) {
  const auto keysym = keysymForVirtualKey(keyCode);
  const char *keyName = keysym ? XKeysymToString(*keysym) : nullptr;
  if (!keyName) return std::nullopt;
  const unsigned int mask = x11ModifiersFor(modifiers);
  std::string trigger;
  if (mask & ControlMask) trigger += "CTRL+";
  if (mask & Mod1Mask) trigger += "ALT+";
  if (mask & ShiftMask) trigger += "SHIFT+";
  return trigger + keyName;
}

}  // namespace vigil::platform
