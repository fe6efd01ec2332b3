// Tasks run by a fixed set of worker threads of the queue's own, in the order they fall due;
// with one worker it is a serial queue. Portable: threads, a mutex and a condition variable only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace worker_queue {

class WorkerQueue {
 public:
  explicit WorkerQueue(std::size_t workerCount = 1);
  ~WorkerQueue();
  WorkerQueue(const WorkerQueue&) = delete;
  WorkerQueue& operator=(const WorkerQueue&) = delete;

  void post(std::function<void()> task);
  // Runs the task once the delay has passed (after the tasks posted before then).
  void postAfter(std::chrono::milliseconds delay, std::function<void()> task);
  // Returns once the task has run, after everything posted before it; never call it from a task.
  void runAndWait(const std::function<void()>& task);

  // Waits for the tasks under way, drops the pending ones and ends the threads; after it returns
  // no task runs. Idempotent; must not be called from a task.
  void close();

 private:
  using Clock = std::chrono::steady_clock;
  // Due time, then posting order: tasks due at the same time run in the order they were posted.
  using Key = std::pair<Clock::time_point, std::uint64_t>;

  void work();

  std::mutex lock_;
  std::condition_variable changed_;
  std::map<Key, std::function<void()>> pending_;
  std::uint64_t posted_ = 0;
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace worker_queue
