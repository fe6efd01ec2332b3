// Keysym lookups in an X server's keyboard mapping; see the core protocol's GetKeyboardMapping and
// GetModifierMapping, and XKeysymToKeycode(3) for the search order followed.
#include "platform/linux/X11Keyboard.h"

#include <xcb/xproto.h>

#include <X11/keysym.h>

namespace vigil::platform {

X11Keyboard::X11Keyboard(std::uint8_t firstKeycode, const xcb_get_keyboard_mapping_reply_t &keys,
                         const xcb_get_modifier_mapping_reply_t &modifiers)
    : firstKeycode_(firstKeycode), keysymsPerKeycode_(keys.keysyms_per_keycode) {
  const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(&keys);
  keysyms_.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(&keys));

  const std::uint8_t numLock = keycodeOf(XK_Num_Lock);
  const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(&modifiers);
  const int perModifier = modifiers.keycodes_per_modifier;
  for (int modifier = 0; numLock != 0 && modifier < 8; ++modifier) {
    for (int k = 0; k < perModifier; ++k) {
      if (keycodes[modifier * perModifier + k] == numLock) {
        numLockMask_ = static_cast<std::uint16_t>(1u << modifier);
      }
    }
  }
}

// A key whose only keysym is an upper-case Latin letter types the lower-case one unshifted.
std::uint32_t X11Keyboard::keysymAt(std::size_t key, std::size_t column) const {
  const std::size_t row = key * keysymsPerKeycode_;
  const std::uint32_t keysym = keysyms_[row + column];
  const bool alone =
      keysymsPerKeycode_ < 2 || keysyms_[row + 1] == XK_VoidSymbol || keysyms_[row + 1] == 0;
  if (column == 0 && alone && keysym >= XK_A && keysym <= XK_Z) return keysym + (XK_a - XK_A);
  return keysym;
}

std::uint8_t X11Keyboard::keycodeOf(std::uint32_t keysym) const {
  if (keysymsPerKeycode_ == 0) return 0;
  const std::size_t keys = keysyms_.size() / keysymsPerKeycode_;
  for (std::size_t column = 0; column < keysymsPerKeycode_; ++column) {
    for (std::size_t key = 0; key < keys; ++key) {
      if (keysymAt(key, column) == keysym) {
        return static_cast<std::uint8_t>(firstKeycode_ + key);
      }
    }
  }
  return 0;
}

}  // namespace vigil::platform
