// The main loop and work queues that vigil runs on; a platform supplies them (Asio on Linux,
// dispatch queues and the application run loop on macOS).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace vigil::platform {

using Task = std::function<void()>;
// Calls off a delayed task that has not run yet, so that its queue is not woken for nothing.
// Called on the task's queue only.
using CancelTask = std::function<void()>;

// A descriptor watched by the main loop; the watch ends when this is destroyed (on the main
// thread).
class DescriptorWatch {
 public:
  virtual ~DescriptorWatch() = default;
};

// A non-blocking descriptor watched for a serial queue. While an interest is on, its callback runs
// on the queue whenever the descriptor turns ready that way (end of stream and errors included);
// a callback reads or writes until the call would block, as only a new readiness wakes it again.
// Turning an interest on runs its callback once soon, since the descriptor may be ready already.
// Made, changed and destroyed on its queue; the descriptor stays the caller's to close, after the
// watch has gone.
class QueueWatch {
 public:
  virtual ~QueueWatch() = default;
  virtual void watchReadable(bool on) = 0;
  virtual void watchWritable(bool on) = 0;
};

// A serial queue: tasks run one at a time, in the order they were queued, off the main thread.
class SerialQueue {
 public:
  virtual ~SerialQueue() = default;
  virtual void async(Task task) = 0;
  // Blocks the caller until the task has run; never call it from the queue itself.
  virtual void sync(Task task) = 0;
  // One-shot delayed task on this queue, measured on the monotonic clock.
  virtual CancelTask asyncAfter(std::chrono::milliseconds delay, Task task) = 0;
  // Starts with no interest on; throws std::system_error when the descriptor cannot be watched.
  virtual std::unique_ptr<QueueWatch> watch(int fd, Task onReadable, Task onWritable) = 0;
};

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual std::unique_ptr<SerialQueue> makeSerialQueue(std::string_view label) = 0;
  // Work for the main thread; it runs once the main loop runs.
  virtual void asyncMain(Task task) = 0;
  // Background work off the main thread (the queues' own worker on Linux); it must not block.
  virtual void asyncBackground(Task task) = 0;
  virtual void asyncBackgroundAfter(std::chrono::milliseconds delay, Task task) = 0;
  // Runs onReadable on the main thread each time fd turns readable (end of stream and errors
  // included) until the watch is destroyed. The descriptor stays the caller's to read and close.
  virtual std::unique_ptr<DescriptorWatch> watchReadable(int fd, Task onReadable) = 0;
  // Runs the main loop on the calling (main) thread; returns only if the loop is stopped.
  virtual void runMainLoop() = 0;
  // The normal application termination: ends the process with success. Main thread only.
  [[noreturn]] virtual void terminate() = 0;
};

}  // namespace vigil::platform
