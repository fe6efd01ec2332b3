// Portal trigger text from the X11 key table, and the reading of the desktops' descriptions of
// keys: KDE words them as Qt key sequences, GNOME as GTK accelerators after "Press ".
#include "platform/linux/PortalTrigger.h"

#include "platform/linux/X11KeyMap.h"

#include <X11/X.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <utility>

namespace vigil::platform {
namespace {

// A combination as comparable words: modifiers and a key, lower case, in XKB's key names.
struct Combination {
  std::set<std::string> modifiers;
  std::string key;

  bool operator==(const Combination &) const = default;
};

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::optional<std::string> modifierWord(const std::string &word) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kModifiers{{
      {"ctrl", "ctrl"},
      {"control", "ctrl"},
      {"primary", "ctrl"},
      {"alt", "alt"},
      {"mod1", "alt"},
      {"shift", "shift"},
      {"meta", "logo"},
      {"super", "logo"},
      {"logo", "logo"},
      {"mod4", "logo"},
  }};
  for (const auto &[name, canonical] : kModifiers) {
    if (word == name) return std::string(canonical);
  }
  return std::nullopt;
}

// Qt names punctuation keys by their character and Escape "Esc"; XKB by their keysym names.
std::string keyWord(const std::string &word) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kKeys{{
      {"[", "bracketleft"},
      {"]", "bracketright"},
      {"=", "equal"},
      {"-", "minus"},
      {"'", "apostrophe"},
      {";", "semicolon"},
      {"\\", "backslash"},
      {",", "comma"},
      {"/", "slash"},
      {".", "period"},
      {"esc", "escape"},
  }};
  for (const auto &[name, canonical] : kKeys) {
    if (word == name) return std::string(canonical);
  }
  return word;
}

// "CTRL+ALT+v", "Ctrl+Alt+V" or "<Control><Alt>v".
std::optional<Combination> readCombination(std::string_view text) {
  Combination combination;
  std::string rest = lowerCase(text);
  while (!rest.empty() && rest.front() == '<') {
    const auto close = rest.find('>');
    if (close == std::string::npos) return std::nullopt;
    const auto modifier = modifierWord(rest.substr(1, close - 1));
    if (!modifier) return std::nullopt;
    combination.modifiers.insert(*modifier);
    rest.erase(0, close + 1);
  }
  for (auto plus = rest.find('+'); plus != std::string::npos && plus + 1 < rest.size();
       plus = rest.find('+')) {
    const auto modifier = modifierWord(rest.substr(0, plus));
    if (!modifier) return std::nullopt;
    combination.modifiers.insert(*modifier);
    rest.erase(0, plus + 1);
  }
  // A key name is one word: anything else is prose (a translated "Press ...").
  if (rest.empty() || rest.find_first_of(" <>") != std::string::npos) return std::nullopt;
  combination.key = keyWord(rest);
  return combination;
}

}  // namespace

std::optional<std::string> portalTriggerFor(std::uint32_t keyCode, std::uint32_t modifiers) {
  const auto keyName = keyNameForVirtualKey(keyCode);
  if (!keyName) return std::nullopt;
  const unsigned int mask = x11ModifiersFor(modifiers);
  std::string trigger;
  if (mask & ControlMask) trigger += "CTRL+";
  if (mask & Mod1Mask) trigger += "ALT+";
  if (mask & ShiftMask) trigger += "SHIFT+";
  return trigger + std::string(*keyName);
}

std::optional<bool> describesTrigger(std::string_view description, std::string_view trigger) {
  const auto wanted = readCombination(trigger);
  constexpr std::string_view kPress = "Press ";
  if (description.starts_with(kPress)) description.remove_prefix(kPress.size());
  // GNOME describes a shortcut with two keys as "Press A or B".
  constexpr std::string_view kOr = " or ";
  bool anyRead = false;
  while (wanted) {
    const auto end = description.find(kOr);
    if (const auto described = readCombination(description.substr(0, end))) {
      if (*described == *wanted) return true;
      anyRead = true;
    }
    if (end == std::string_view::npos) break;
    description.remove_prefix(end + kOr.size());
  }
  if (!anyRead) return std::nullopt;
  return false;
}

}  // namespace vigil::platform
