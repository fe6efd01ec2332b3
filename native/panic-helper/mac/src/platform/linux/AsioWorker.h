// The one worker thread behind vigil's serial queues: an Asio io_context run by a thread of its
// own, strands for the serial queues, a timerfd for delayed tasks (TimerList) and reactor waits for
// descriptors. Nothing on it blocks, so one thread serves every queue; idle, it sleeps in
// epoll_wait with no timeout.
#pragma once

#include "platform/Dispatch.h"
#include "platform/linux/TimerList.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <thread>

namespace vigil::platform {

class AsioWorker {
 public:
  AsioWorker();
  // Pending work and timers are dropped; a task under way is waited for.
  ~AsioWorker();
  AsioWorker(const AsioWorker &) = delete;
  AsioWorker &operator=(const AsioWorker &) = delete;

  std::unique_ptr<SerialQueue> makeSerialQueue();
  void async(Task task);
  CancelTask asyncAfter(std::chrono::milliseconds delay, Task task);

 private:
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> keepAlive;
  TimerList timers{context};
  std::thread thread;
};

}  // namespace vigil::platform
