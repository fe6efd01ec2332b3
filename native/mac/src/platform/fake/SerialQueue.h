// A serial queue on its own thread, standing in for the platform's audio and listener threads.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <functional>
#include <thread>

namespace mac::fake {

class SerialQueue {
 public:
  SerialQueue();
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  asio::io_context& Context() { return context; }
  void Post(std::function<void()> work);
  // Runs work on the queue and returns once it has run, after everything queued before it.
  void RunAndWait(const std::function<void()>& work);
  // Finishes the work under way, drops the rest and joins the thread. Idempotent.
  void Shutdown();

 private:
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> keepRunning;
  std::thread thread;
};

}  // namespace mac::fake
