// Accelerator text ("CommandOrControl+Alt+V") to a modifier mask and virtual key code, its
// validity test and its display label. Pure logic: callable from any thread.
#include "Accelerator.h"

#include <array>
#include <string>
#include <string_view>

namespace vigil {
namespace {

struct ModifierWord {
  std::string_view word;
  std::uint32_t bit;
};

// Checked in this order; the bits are the platform's modifier mask values.
constexpr std::array<ModifierWord, 10> kModifierWords{{
    {"commandorcontrol", 0x0100},
    {"command", 0x0100},
    {"cmd", 0x0100},
    {"alt", 0x0800},
    {"option", 0x0800},
    {"opt", 0x0800},
    {"shift", 0x0200},
    {"super", 0x1000},
    {"control", 0x1000},
    {"ctrl", 0x1000},
}};

struct KeyName {
  std::string_view name;
  std::uint32_t code;
};

// Virtual key codes of the 64 keys a shortcut may use.
constexpr std::array<KeyName, 64> kKeyTable{{
    {"a", 0},      {"s", 1},       {"d", 2},      {"f", 3},     {"h", 4},      {"g", 5},
    {"z", 6},      {"x", 7},       {"c", 8},      {"v", 9},     {"b", 11},     {"q", 12},
    {"w", 13},     {"e", 14},      {"r", 15},     {"y", 16},    {"t", 17},     {"1", 18},
    {"2", 19},     {"3", 20},      {"4", 21},     {"5", 23},    {"6", 22},     {"7", 26},
    {"8", 28},     {"9", 25},      {"0", 29},     {"=", 24},    {"-", 27},     {"]", 30},
    {"o", 31},     {"u", 32},      {"[", 33},     {"i", 34},    {"p", 35},     {"l", 37},
    {"j", 38},     {"'", 39},      {"k", 40},     {";", 41},    {"\\", 42},    {",", 43},
    {"/", 44},     {"n", 45},      {"m", 46},     {".", 47},    {"space", 49}, {"escape", 53},
    {"left", 123}, {"right", 124}, {"down", 125}, {"up", 126},  {"f1", 122},   {"f2", 120},
    {"f3", 99},    {"f4", 118},    {"f5", 96},    {"f6", 97},   {"f7", 98},    {"f8", 100},
    {"f9", 101},   {"f10", 109},   {"f11", 103},  {"f12", 111},
}};

// The tab and the Unicode space separators (category Zs), UTF-8 encoded. Line breaks are not
// among them on purpose: they are not trimmed.
constexpr std::array<std::string_view, 18> kTrimmedSpaces{{
    "\t",
    " ",
    "\u00A0",
    "\u1680",
    "\u2000",
    "\u2001",
    "\u2002",
    "\u2003",
    "\u2004",
    "\u2005",
    "\u2006",
    "\u2007",
    "\u2008",
    "\u2009",
    "\u200A",
    "\u202F",
    "\u205F",
    "\u3000",
}};

std::string_view trimSpaces(std::string_view text) {
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view space : kTrimmedSpaces) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return text;
}

// ASCII lower-casing is enough: every word of both tables is ASCII.
std::string toLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char &c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::optional<std::uint32_t> modifierBitFor(std::string_view token) {
  for (const ModifierWord &entry : kModifierWords) {
    if (entry.word == token) return entry.bit;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parseAccelerator(std::string_view accelerator) {
  std::uint32_t modifiers = 0;
  std::uint32_t keyCode = 0;
  bool keyFound = false;
  std::size_t start = 0;
  while (start <= accelerator.size()) {
    std::size_t end = accelerator.find('+', start);
    if (end == std::string_view::npos) end = accelerator.size();
    const std::string_view piece = accelerator.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;

    const std::string token = toLowerAscii(trimSpaces(piece));
    if (const auto bit = modifierBitFor(token)) {
      modifiers |= *bit;
    } else if (const auto code = keyCodeFor(token)) {
      keyCode = *code;
      keyFound = true;
    } else {
      keyFound = false;
    }
  }
  if (modifiers == 0 || !keyFound) return std::nullopt;
  return Accelerator{modifiers, keyCode};
}

bool isValidAccelerator(std::string_view accelerator) {
  return parseAccelerator(accelerator).has_value();
}

std::optional<std::uint32_t> keyCodeFor(std::string_view keyName) {
  for (const KeyName &entry : kKeyTable) {
    if (entry.name == keyName) return entry.code;
  }
  return std::nullopt;
}

// One pass, so the time is linear in the text's length.
std::string acceleratorLabel(std::string_view accelerator) {
  std::string text;
  text.reserve(accelerator.size());
  while (!accelerator.empty()) {
    if (accelerator.starts_with("CommandOrControl")) {
      text += "Cmd";
      accelerator.remove_prefix(std::string_view("CommandOrControl").size());
    } else if (accelerator.starts_with("Alt")) {
      text += "Option";
      accelerator.remove_prefix(std::string_view("Alt").size());
    } else {
      text += accelerator.front() == '+' ? std::string_view(" + ") : accelerator.substr(0, 1);
      accelerator.remove_prefix(1);
    }
  }
  return text;
}

std::string shortenedAccelerator(std::string_view accelerator) {
  if (accelerator.size() <= maxAcceleratorLength) return std::string(accelerator);
  std::size_t end = maxAcceleratorLength;
  // Back off the continuation bytes (10xxxxxx) of a character cut in two.
  while (end > 0 && (static_cast<unsigned char>(accelerator[end]) & 0xC0) == 0x80) --end;
  return std::string(accelerator.substr(0, end));
}

}  // namespace vigil
