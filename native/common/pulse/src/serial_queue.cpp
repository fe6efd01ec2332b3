// SerialQueue: one asio io_context run by one thread.
#include "pulse_plumbing/serial_queue.h"

#include <asio/post.hpp>

namespace pulse_plumbing {

SerialQueue::SerialQueue() : work_(asio::make_work_guard(io_)), worker_([this] { io_.run(); }) {}

SerialQueue::~SerialQueue() { close(); }

void SerialQueue::post(std::function<void()> task) { asio::post(io_, std::move(task)); }

void SerialQueue::close() {
  io_.stop();
  if (worker_.joinable()) worker_.join();
}

}  // namespace pulse_plumbing
