// Linux main loop and queues over standalone Asio: an io_context on the main thread, strands over
// a thread pool for the serial queues, steady timers for delayed one-shot tasks, and descriptor
// watches on the main loop's reactor.
#pragma once

#include "platform/Dispatch.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

namespace vigil::platform {

// A watch of fd on context's reactor, run by whichever thread runs context.
std::unique_ptr<DescriptorWatch> watchReadableOn(asio::io_context &context, int fd,
                                                 Task onReadable);

class AsioDispatcher final : public Dispatcher {
 public:
  AsioDispatcher();
  ~AsioDispatcher() override;

  std::unique_ptr<SerialQueue> makeSerialQueue(std::string_view label) override;
  void asyncMain(Task task) override;
  void asyncBackground(Task task) override;
  void asyncBackgroundAfter(std::chrono::milliseconds delay, Task task) override;
  std::unique_ptr<DescriptorWatch> watchReadable(int fd, Task onReadable) override;
  void runMainLoop() override;
  [[noreturn]] void terminate() override;

 private:
  asio::io_context mainContext;
  asio::executor_work_guard<asio::io_context::executor_type> keepMainLoopAlive;
  asio::thread_pool background;
};

}  // namespace vigil::platform
