// The main loop and work queues that vigil runs on; a platform supplies them (Asio on Linux,
// dispatch queues and the application run loop on macOS).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace vigil::platform {

using Task = std::function<void()>;

// A descriptor watched by the main loop; the watch ends when this is destroyed (on the main
// thread).
class DescriptorWatch {
 public:
  virtual ~DescriptorWatch() = default;
};

// A serial queue: tasks run one at a time, in the order they were queued, off the main thread.
class SerialQueue {
 public:
  virtual ~SerialQueue() = default;
  virtual void async(Task task) = 0;
  // Blocks the caller until the task has run; never call it from the queue itself.
  virtual void sync(Task task) = 0;
  // One-shot delayed task on this queue, measured on the monotonic clock.
  virtual void asyncAfter(std::chrono::milliseconds delay, Task task) = 0;
};

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual std::unique_ptr<SerialQueue> makeSerialQueue(std::string_view label) = 0;
  // Work for the main thread; it runs once the main loop runs.
  virtual void asyncMain(Task task) = 0;
  // The shared concurrent background queue (user-initiated priority).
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
