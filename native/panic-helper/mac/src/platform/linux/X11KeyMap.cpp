// Virtual key code to X11 keysym table for the keys of the accelerator grammar; see
// <X11/keysymdef.h>.
#include "platform/linux/X11KeyMap.h"

#include <array>

#include <X11/X.h>
#include <X11/keysym.h>

namespace vigil::platform {
namespace {

struct KeyMapping {
  std::uint32_t keyCode;
  KeySym keysym;
};

constexpr std::array<KeyMapping, 64> kKeyMappings{{
    {0, XK_a},          {1, XK_s},           {2, XK_d},
    {3, XK_f},          {4, XK_h},           {5, XK_g},
    {6, XK_z},          {7, XK_x},           {8, XK_c},
    {9, XK_v},          {11, XK_b},          {12, XK_q},
    {13, XK_w},         {14, XK_e},          {15, XK_r},
    {16, XK_y},         {17, XK_t},          {18, XK_1},
    {19, XK_2},         {20, XK_3},          {21, XK_4},
    {23, XK_5},         {22, XK_6},          {26, XK_7},
    {28, XK_8},         {25, XK_9},          {29, XK_0},
    {24, XK_equal},     {27, XK_minus},      {30, XK_bracketright},
    {31, XK_o},         {32, XK_u},          {33, XK_bracketleft},
    {34, XK_i},         {35, XK_p},          {37, XK_l},
    {38, XK_j},         {39, XK_apostrophe}, {40, XK_k},
    {41, XK_semicolon}, {42, XK_backslash},  {43, XK_comma},
    {44, XK_slash},     {45, XK_n},          {46, XK_m},
    {47, XK_period},    {49, XK_space},      {53, XK_Escape},
    {123, XK_Left},     {124, XK_Right},     {125, XK_Down},
    {126, XK_Up},       {122, XK_F1},        {120, XK_F2},
    {99, XK_F3},        {118, XK_F4},        {96, XK_F5},
    {97, XK_F6},        {98, XK_F7},         {100, XK_F8},
    {101, XK_F9},       {109, XK_F10},       {103, XK_F11},
    {111, XK_F12},
}};

constexpr std::uint32_t kCommandBit = 0x0100;
constexpr std::uint32_t kShiftBit = 0x0200;
constexpr std::uint32_t kOptionBit = 0x0800;
constexpr std::uint32_t kControlBit = 0x1000;

}  // namespace

std::optional<unsigned long> keysymForVirtualKey(std::uint32_t keyCode) {
  for (const KeyMapping &mapping : kKeyMappings) {
    if (mapping.keyCode == keyCode) return mapping.keysym;
  }
  return std::nullopt;
}

unsigned int x11ModifiersFor(std::uint32_t modifiers) {
  unsigned int mask = 0;
  if (modifiers & (kCommandBit | kControlBit)) mask |= ControlMask;
  if (modifiers & kOptionBit) mask |= Mod1Mask;
  if (modifiers & kShiftBit) mask |= ShiftMask;
  return mask;
}

}  // namespace vigil::platform
