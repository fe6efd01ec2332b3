// The route kind of an audio device: from what the system says about where its sound goes
// (the active port, the form factor, the bus), else from the keywords in its name.
#pragma once

#include <array>
#include <string_view>

#include "platform/AudioDeviceProperties.h"

namespace mac {

inline constexpr std::array<std::string_view, 9> kHeadsetKeywords{
    "headset", "headphone",  "headphones", "airpods",  "earbud",
    "earbuds", "hands-free", "handsfree",  "bluetooth"};

// Each source is asked in this order; the first that knows decides. Values are matched whole
// and without regard to case, the port's name by the keywords (or "speaker") anywhere in it.
// Active port types (PulseAudio's names) at the ear, and those of a loudspeaker.
inline constexpr std::array<std::string_view, 5> kHeadsetPortTypes{
    "headphones", "headset", "handset", "earpiece", "handsfree"};
inline constexpr std::array<std::string_view, 1> kLoudspeakerPortTypes{"speaker"};
// Form factors (device.form_factor) at the ear, and those of everything else the server names.
inline constexpr std::array<std::string_view, 4> kHeadsetFormFactors{"headset", "headphone",
                                                                     "hands-free", "handset"};
inline constexpr std::array<std::string_view, 9> kOtherFormFactors{
    "internal", "speaker", "tv", "webcam", "microphone", "car", "hifi", "computer", "portable"};
// Buses (device.bus) that mean a headset.
inline constexpr std::array<std::string_view, 1> kHeadsetBuses{"bluetooth"};

// "headset" or, when nothing says so, "speaker" for output and "unknown" for input.
std::string_view RouteKindForRoute(const DeviceRoute& route, bool isRender);

// "headset" when the lower-cased name holds a keyword, else "speaker" for output and
// "unknown" for input.
std::string_view RouteKindForDeviceName(std::string_view name, bool isRender);

// The kind for a device that has no readable name.
std::string_view RouteKindWithoutName(bool isRender);

}  // namespace mac
