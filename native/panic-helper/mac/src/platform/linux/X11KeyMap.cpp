// Virtual key code to X11 keysym table (codes and names) for the keys of the accelerator grammar;
// see <X11/keysymdef.h>.
#include "platform/linux/X11KeyMap.h"

#include <array>

#include <X11/X.h>
#include <X11/keysym.h>

namespace vigil::platform {
namespace {

// Looks up a virtual key code in one constant table to give its X keysym or that keysym's name,
// and separately turns a modifier mask into X11 modifier bits. Both lookups share one search, so a
// code has both a keysym and a name or neither. Nothing here depends on the server's keyboard map:
// X11Keyboard::keycodeOf later finds the keycode that carries the keysym.
struct KeyMapping {
  std::uint32_t keyCode;
  KeySym keysym;
  // The keysym's name, as XKB and the desktop portals spell keys.
  const char *name;
};

// Searched by code, not indexed: the codes have gaps (10 is absent) and rows may stand in any
// order. Keep the array size equal to the row count, since a missing row would leave a zero-filled
// entry with a null name.
constexpr std::array<KeyMapping, 64> kKeyMappings{{
    {0, XK_a, "a"},
    {1, XK_s, "s"},
    {2, XK_d, "d"},
    {3, XK_f, "f"},
    {4, XK_h, "h"},
    {5, XK_g, "g"},
    {6, XK_z, "z"},
    {7, XK_x, "x"},
    {8, XK_c, "c"},
    {9, XK_v, "v"},
    {11, XK_b, "b"},
    {12, XK_q, "q"},
    {13, XK_w, "w"},
    {14, XK_e, "e"},
    {15, XK_r, "r"},
    {16, XK_y, "y"},
    {17, XK_t, "t"},
    {18, XK_1, "1"},
    {19, XK_2, "2"},
    {20, XK_3, "3"},
    {21, XK_4, "4"},
    {23, XK_5, "5"},
    {22, XK_6, "6"},
    {26, XK_7, "7"},
    {28, XK_8, "8"},
    {25, XK_9, "9"},
    {29, XK_0, "0"},
    {24, XK_equal, "equal"},
    {27, XK_minus, "minus"},
    {30, XK_bracketright, "bracketright"},
    {31, XK_o, "o"},
    {32, XK_u, "u"},
    {33, XK_bracketleft, "bracketleft"},
    {34, XK_i, "i"},
    {35, XK_p, "p"},
    {37, XK_l, "l"},
    {38, XK_j, "j"},
    {39, XK_apostrophe, "apostrophe"},
    {40, XK_k, "k"},
    {41, XK_semicolon, "semicolon"},
    {42, XK_backslash, "backslash"},
    {43, XK_comma, "comma"},
    {44, XK_slash, "slash"},
    {45, XK_n, "n"},
    {46, XK_m, "m"},
    {47, XK_period, "period"},
    {49, XK_space, "space"},
    {53, XK_Escape, "Escape"},
    {123, XK_Left, "Left"},
    {124, XK_Right, "Right"},
    {125, XK_Down, "Down"},
    {126, XK_Up, "Up"},
    {122, XK_F1, "F1"},
    {120, XK_F2, "F2"},
    {99, XK_F3, "F3"},
    {118, XK_F4, "F4"},
    {96, XK_F5, "F5"},
    {97, XK_F6, "F6"},
    {98, XK_F7, "F7"},
    {100, XK_F8, "F8"},
    {101, XK_F9, "F9"},
    {109, XK_F10, "F10"},
    {103, XK_F11, "F11"},
    {111, XK_F12, "F12"},
}};

constexpr std::uint32_t kCommandBit = 0x0100;
constexpr std::uint32_t kShiftBit = 0x0200;
constexpr std::uint32_t kOptionBit = 0x0800;
constexpr std::uint32_t kControlBit = 0x1000;

// The result points into the constant table, so it stays valid for the program's life.
const KeyMapping *mappingOf(std::uint32_t keyCode) {
  for (const KeyMapping &mapping : kKeyMappings) {
    if (mapping.keyCode == keyCode) return &mapping;
  }
  return nullptr;
}

}  // namespace

std::optional<unsigned long> keysymForVirtualKey(std::uint32_t keyCode) {
  const KeyMapping *mapping = mappingOf(keyCode);
  // registerHotKey turns this empty result into a refusal with kX11KeyNotOnKeyboard.
  if (!mapping) return std::nullopt;
  return mapping->keysym;
}

std::optional<std::string_view> keyNameForVirtualKey(std::uint32_t keyCode) {
  const KeyMapping *mapping = mappingOf(keyCode);
  if (!mapping) return std::nullopt;
  return mapping->name;
}

unsigned int x11ModifiersFor(std::uint32_t modifiers) {
  unsigned int mask = 0;
  // Command and Control share one bit, so 0x0300 and 0x1200 both give ControlMask | ShiftMask,
  // which is 5.
  if (modifiers & (kCommandBit | kControlBit)) mask |= ControlMask;
  if (modifiers & kOptionBit) mask |= Mod1Mask;
  if (modifiers & kShiftBit) mask |= ShiftMask;
  // Lock bits are left out here; lockVariantsOf adds them for each grab.
  return mask;
}

}  // namespace vigil::platform
