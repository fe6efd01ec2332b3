// The route kind of an audio device, guessed from its name alone.
#pragma once

#include <array>
#include <string_view>

namespace mac {

inline constexpr std::array<std::string_view, 9> kHeadsetKeywords{
    "headset", "headphone",  "headphones", "airpods",  "earbud",
    "earbuds", "hands-free", "handsfree",  "bluetooth"};

// "headset" when the lower-cased name holds a keyword, else "speaker" for output and
// "unknown" for input.
std::string_view RouteKindForDeviceName(std::string_view name, bool isRender);

// The kind for a device that has no readable name.
std::string_view RouteKindWithoutName(bool isRender);

}  // namespace mac
