// WorkerQueue: a due-time ordered map of tasks shared by the worker threads.
#include "worker_queue/WorkerQueue.h"

#include <future>
#include <memory>

namespace worker_queue {

WorkerQueue::WorkerQueue(std::size_t workerCount) {
  workers_.reserve(workerCount);
  for (std::size_t i = 0; i < workerCount; ++i) workers_.emplace_back([this] { work(); });
}

WorkerQueue::~WorkerQueue() { close(); }

void WorkerQueue::post(std::function<void()> task) { postAfter({}, std::move(task)); }

void WorkerQueue::postAfter(std::chrono::milliseconds delay, std::function<void()> task) {
  // The clock is read under the lock, so posting order and due order agree. The notification is
  // made under it too: once the lock is free, close() may run and the queue may go.
  const std::lock_guard guard(lock_);
  if (closing_) return;
  pending_.emplace(Key{Clock::now() + delay, posted_++}, std::move(task));
  changed_.notify_one();
}

void WorkerQueue::runAndWait(const std::function<void()>& task) {
  // A task that close() drops takes the promise with it, which makes the future ready too.
  auto done = std::make_shared<std::promise<void>>();
  const std::future<void> finished = done->get_future();
  post([&task, done = std::move(done)] {
    task();
    done->set_value();
  });
  finished.wait();
}

void WorkerQueue::close() {
  {
    const std::lock_guard guard(lock_);
    closing_ = true;
    pending_.clear();
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void WorkerQueue::work() {
  std::unique_lock guard(lock_);
  while (!closing_) {
    if (pending_.empty()) {
      changed_.wait(guard);
      continue;
    }
    const auto next = pending_.begin();
    // A copy: close() may drop the task, and its key with it, during the wait.
    const Clock::time_point due = next->first.first;
    if (due > Clock::now()) {
      changed_.wait_until(guard, due);
      continue;
    }
    std::function<void()> task = std::move(next->second);
    pending_.erase(next);
    guard.unlock();
    task();
    guard.lock();
  }
}

}  // namespace worker_queue
