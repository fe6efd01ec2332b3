// SerialQueue: one asio io_context run by one thread.
#include "pulse_plumbing/serial_queue.h"

#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace pulse_plumbing {

// Runs posted tasks one at a time on a single thread, at once or after a delay, until close stops
// the loop and joins the thread. The member order matters: the thread starts last, once the
// context and the work guard that keeps run from returning while idle exist.
struct SerialQueue::Worker {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(io)};
  std::thread thread{[this] { io.run(); }};
};

SerialQueue::SerialQueue() : worker_(std::make_unique<Worker>()) {}

SerialQueue::~SerialQueue() { close(); }

void SerialQueue::post(std::function<void()> task) { asio::post(worker_->io, std::move(task)); }

void SerialQueue::postAfter(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(worker_->io, delay);
  // The handler holds the shared pointer to its own timer, so the timer outlives this call;
  // destroying it earlier would cancel the wait.
  timer->async_wait([timer, task = std::move(task)](const asio::error_code& error) {
    if (!error) task();
  });
}

void SerialQueue::close() {
  // Tasks still queued are dropped; join then waits for the one under way. After an explicit close
  // the thread is no longer joinable, so the destructor's second call passes.
  worker_->io.stop();
  if (worker_->thread.joinable()) worker_->thread.join();
}

}  // namespace pulse_plumbing
