// A serial queue on its own thread, standing in for the platform's audio and listener threads.
#include "platform/fake/SerialQueue.h"

#include <asio/post.hpp>

#include <future>
#include <utility>

namespace mac::fake {

SerialQueue::SerialQueue()
    : keepRunning(asio::make_work_guard(context)), thread([this] { context.run(); }) {}

SerialQueue::~SerialQueue() { Shutdown(); }

void SerialQueue::Post(std::function<void()> work) { asio::post(context, std::move(work)); }

void SerialQueue::RunAndWait(const std::function<void()>& work) {
  std::promise<void> done;
  asio::post(context, [&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

void SerialQueue::Shutdown() {
  keepRunning.reset();
  context.stop();
  if (thread.joinable()) {
    thread.join();
  }
}

}  // namespace mac::fake
