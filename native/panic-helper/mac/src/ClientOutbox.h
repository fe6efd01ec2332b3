// The replies queued for one connection but not yet written. A client that stops reading leaves
// them to pile up; past a bound the connection is dropped instead of holding them all.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vigil {

struct ClientOutbox {
  ClientOutbox(int descriptor, std::int64_t connectionGeneration)
      : fd(descriptor), generation(connectionGeneration) {}

  const int fd;
  const std::int64_t generation;
  std::atomic<std::size_t> unsentBytes{0};
  // Set once the connection has been shut down, so that it is logged once.
  std::atomic<bool> dropped{false};
};

}  // namespace vigil
