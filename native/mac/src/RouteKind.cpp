// The route kind of an audio device, guessed from its name alone.
#include "RouteKind.h"

#include <algorithm>
#include <string>

namespace mac {
namespace {

// Byte-wise ASCII lowering: other bytes of UTF-8 text stay as they are.
std::string LowerAscii(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lowered;
}

}  // namespace

std::string_view RouteKindWithoutName(bool isRender) { return isRender ? "speaker" : "unknown"; }

std::string_view RouteKindForDeviceName(std::string_view name, bool isRender) {
  const std::string lowered = LowerAscii(name);
  const bool headset = std::any_of(
      kHeadsetKeywords.begin(), kHeadsetKeywords.end(),
      [&](std::string_view keyword) { return lowered.find(keyword) != std::string::npos; });
  return headset ? "headset" : RouteKindWithoutName(isRender);
}

}  // namespace mac
