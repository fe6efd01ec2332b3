// The route kind of an audio device: the active port, the form factor, the bus, then the
// keywords in its name, each consulted only when the ones before say nothing.
#include "RouteKind.h"

#include <algorithm>
#include <optional>
#include <span>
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

bool IsOneOf(std::string_view lowered, std::span<const std::string_view> values) {
  return std::find(values.begin(), values.end(), lowered) != values.end();
}

bool HoldsOneOf(std::string_view lowered, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
    return lowered.find(word) != std::string_view::npos;
  });
}

// What one source says: at the ear, not at the ear, or nothing (none).
using Verdict = std::optional<bool>;

Verdict FromValue(std::string_view value, std::span<const std::string_view> atTheEar,
                  std::span<const std::string_view> elsewhere) {
  const std::string lowered = LowerAscii(value);
  if (IsOneOf(lowered, atTheEar)) return true;
  if (IsOneOf(lowered, elsewhere)) return false;
  return std::nullopt;
}

Verdict FromPortName(std::string_view name) {
  const std::string lowered = LowerAscii(name);
  if (HoldsOneOf(lowered, kHeadsetKeywords)) return true;
  if (lowered.find("speaker") != std::string::npos) return false;
  return std::nullopt;
}

}  // namespace

std::string_view RouteKindWithoutName(bool isRender) { return isRender ? "speaker" : "unknown"; }

std::string_view RouteKindForDeviceName(std::string_view name, bool isRender) {
  return HoldsOneOf(LowerAscii(name), kHeadsetKeywords) ? "headset"
                                                        : RouteKindWithoutName(isRender);
}

std::string_view RouteKindForRoute(const DeviceRoute& route, bool isRender) {
  for (const Verdict verdict :
       {FromValue(route.activePortType, kHeadsetPortTypes, kLoudspeakerPortTypes),
        FromPortName(route.activePortName),
        FromValue(route.formFactor, kHeadsetFormFactors, kOtherFormFactors),
        FromValue(route.bus, kHeadsetBuses, {})}) {
    if (verdict) return *verdict ? "headset" : RouteKindWithoutName(isRender);
  }
  return RouteKindForDeviceName(route.name, isRender);
}

}  // namespace mac
