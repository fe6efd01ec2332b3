// A single worker thread that runs posted tasks one at a time, in posting order.
// Callbacks from the PulseAudio thread are re-posted here so users never run under its lock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace pulse_plumbing {

class SerialQueue {
 public:
  SerialQueue();
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(std::function<void()> task);
  // Runs the task once the delay has passed (after the tasks posted before then).
  void postAfter(std::chrono::milliseconds delay, std::function<void()> task);

  // Waits for the task under way, drops the pending ones and ends the thread; after it returns
  // no task runs. Must not be called from a task.
  void close();

 private:
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace pulse_plumbing
