// The read-side budget: see IncomingBudget.h.
#include "IncomingBudget.h"

namespace vigil {

std::shared_ptr<void> IncomingBudget::claim(std::size_t bytes) {
  {
    const std::lock_guard lock(mutex);
    queued += bytes;
  }
  return {nullptr, [this, bytes](void *) { release(bytes); }};
}

void IncomingBudget::waitUntilBelowLimit() {
  std::unique_lock lock(mutex);
  released.wait(lock, [this] { return queued <= limit; });
}

void IncomingBudget::release(std::size_t bytes) {
  {
    const std::lock_guard lock(mutex);
    queued -= bytes;
  }
  released.notify_all();
}

}  // namespace vigil
