// The keyboard as an X server maps it, read from its GetKeyboardMapping and GetModifierMapping
// replies: where a keysym sits, and which modifier bit NumLock sets.
#pragma once

#include <cstdint>
#include <vector>

struct xcb_get_keyboard_mapping_reply_t;
struct xcb_get_modifier_mapping_reply_t;

namespace vigil::platform {

class X11Keyboard {
 public:
  X11Keyboard() = default;
  // firstKeycode: the first keycode the mapping reply describes (the setup's min_keycode).
  X11Keyboard(std::uint8_t firstKeycode, const xcb_get_keyboard_mapping_reply_t &keys,
              const xcb_get_modifier_mapping_reply_t &modifiers);

  // The keycode that types keysym, searching the plain column of every key before the shifted
  // one, as Xlib does; 0 when no key has it.
  std::uint8_t keycodeOf(std::uint32_t keysym) const;
  // The modifier bit that NumLock's key sets; 0 when it sets none.
  std::uint16_t numLockMask() const { return numLockMask_; }

 private:
  std::uint32_t keysymAt(std::size_t key, std::size_t column) const;

  std::uint8_t firstKeycode_ = 0;
  std::uint8_t keysymsPerKeycode_ = 0;
  std::vector<std::uint32_t> keysyms_;
  std::uint16_t numLockMask_ = 0;
};

}  // namespace vigil::platform
