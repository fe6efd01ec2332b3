// The read-side budget: see IncomingBudget.h.
#include "IncomingBudget.h"

namespace vigil {

std::shared_ptr<void> IncomingBudget::claim(std::size_t bytes) {
  {
    const std::lock_guard lock(mutex);
    queued += bytes;
  }
  // The pointer is null, but a shared_ptr given a deleter runs it all the same when the last copy
  // goes. The deleter holds a bare this, so the budget must outlive its claims.
  return {nullptr, [this, bytes](void *) { release(bytes); }};
}

bool IncomingBudget::overLimit() {
  const std::lock_guard lock(mutex);
  return queued > limit;
}

void IncomingBudget::whenBelowLimit(std::function<void()> onBelowLimit) {
  {
    const std::lock_guard lock(mutex);
    if (queued > limit) {
      waiting.push_back(std::move(onBelowLimit));
      return;
    }
  }
  onBelowLimit();
}

void IncomingBudget::release(std::size_t bytes) {
  std::vector<std::function<void()>> due;
  {
    const std::lock_guard lock(mutex);
    queued -= bytes;
    if (queued <= limit) due.swap(waiting);
  }
  // Run after unlocking, since a callback that calls back into the budget would deadlock on the
  // mutex.
  for (auto &resume : due) resume();
}

}  // namespace vigil
