// Seam: the host clock that stamps tapped buffers, converted to nanoseconds.
#pragma once

#include <cstdint>

namespace mac {

class HostClock {
 public:
  virtual ~HostClock() = default;
  virtual std::uint64_t HostTimeToNanos(std::uint64_t hostTime) = 0;
};

}  // namespace mac
