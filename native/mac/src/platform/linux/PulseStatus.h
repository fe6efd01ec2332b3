// A PulseAudio failure as a platform status: the negated error code, never 0.
#pragma once

#include <cstdint>

#include "pulse_plumbing/PulseTypes.h"

namespace mac {

inline std::int32_t StatusFromPulseError(const pulse_plumbing::PulseError& error) {
  return error.code > 0 ? -error.code : -1;
}

}  // namespace mac
