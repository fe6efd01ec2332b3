// The echo canceller's desktop field trials for a system library of the releases that have them
// (1.x and 2.x), installed once per process beside whatever trials the host installed before. The
// copy built from third_party/ takes the same tuning as its configuration (DesktopAec3Config.cpp).
#pragma once

#include <string>
#include <string_view>

namespace mossgate {

// "Name/Group/" pairs of both texts, sorted by name, `preferred` winning on the same name; a
// text that is not such pairs is left out whole, as the library itself treats it.
std::string MergeFieldTrials(std::string_view kept, std::string_view preferred);

// Once per process, before the first instance: the host's trials stay and ours win over any of
// the same name. Engines are created on one thread, so this needs no lock.
void EnsureDesktopAec3FieldTrials();

}  // namespace mossgate
