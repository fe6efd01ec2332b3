// The wall-clock time as vigil writes it: whole milliseconds since 1970, truncated toward zero.
#pragma once

#include <chrono>
#include <cstdint>

namespace vigil {

inline std::int64_t wallClockMillisecondsNow() {
  const std::chrono::duration<double> seconds = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::int64_t>(seconds.count() * 1000.0);
}

}  // namespace vigil
