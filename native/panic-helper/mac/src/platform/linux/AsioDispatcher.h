// Linux main loop and queues over standalone Asio: an io_context on the main thread with
// descriptor watches on its reactor, and one worker thread (AsioWorker) for the serial queues,
// the background work and every timer. vigil therefore runs two threads of its own.
#pragma once

#include "platform/Dispatch.h"
#include "platform/linux/AsioWorker.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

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
  asio::io_context mainContext{1};
  asio::executor_work_guard<asio::io_context::executor_type> keepMainLoopAlive;
  AsioWorker worker;
};

}  // namespace vigil::platform
