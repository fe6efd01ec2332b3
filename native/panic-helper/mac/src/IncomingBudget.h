// How much of a client's input is queued but not yet handled: reading stops while the queues are
// behind (the main thread may be slow to take hotkey.configure), so that memory stays bounded
// whatever a client sends.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vigil {

class IncomingBudget {
 public:
  explicit IncomingBudget(std::size_t queuedLimit) : limit(queuedLimit) {}

  // Counts `bytes` of queued work until the returned claim, and every copy of it, is gone; work
  // that is dropped without running releases its claim too.
  std::shared_ptr<void> claim(std::size_t bytes);
  bool overLimit();
  // Runs `onBelowLimit` once the queued work is within the limit again: at once when it is, else
  // on the thread whose release brings it there.
  void whenBelowLimit(std::function<void()> onBelowLimit);

 private:
  void release(std::size_t bytes);

  const std::size_t limit;
  std::mutex mutex;
  std::size_t queued = 0;
  std::vector<std::function<void()>> waiting;
};

}  // namespace vigil
