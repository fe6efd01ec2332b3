// How much of a client's input is queued but not yet handled: the socket reader waits while the
// queues are behind, so that memory stays bounded whatever a client sends.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace vigil {

class IncomingBudget {
 public:
  explicit IncomingBudget(std::size_t queuedLimit) : limit(queuedLimit) {}

  // Counts `bytes` of queued work until the returned claim, and every copy of it, is gone; work
  // that is dropped without running releases its claim too.
  std::shared_ptr<void> claim(std::size_t bytes);
  // Blocks while the queued work is over the limit.
  void waitUntilBelowLimit();

 private:
  void release(std::size_t bytes);

  const std::size_t limit;
  std::mutex mutex;
  std::condition_variable released;
  std::size_t queued = 0;
};

}  // namespace vigil
