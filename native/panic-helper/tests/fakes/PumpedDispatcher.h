// A dispatcher for tests whose main queue runs on the test's own thread, pumped by the test; the
// serial and background queues are the real Asio ones.
#pragma once

#include "platform/linux/AsioDispatcher.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace vigil::testing {

class PumpedDispatcher final : public platform::Dispatcher {
 public:
  std::unique_ptr<platform::SerialQueue> makeSerialQueue(std::string_view label) override {
    return queues.makeSerialQueue(label);
  }
  void asyncMain(platform::Task task) override { asio::post(mainQueue, std::move(task)); }
  void asyncBackground(platform::Task task) override { queues.asyncBackground(std::move(task)); }
  void asyncBackgroundAfter(std::chrono::milliseconds delay, platform::Task task) override {
    queues.asyncBackgroundAfter(delay, std::move(task));
  }
  std::unique_ptr<platform::DescriptorWatch> watchReadable(int fd,
                                                          platform::Task onReadable) override {
    return platform::watchReadableOn(mainQueue, fd, std::move(onReadable));
  }
  void runMainLoop() override { std::abort(); }
  [[noreturn]] void terminate() override { std::abort(); }

  // Runs main-queue work on the calling thread until done() holds; false after a generous 10 s.
  bool pumpUntil(const std::function<bool()> &done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      mainQueue.restart();
      mainQueue.run_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  void pumpFor(std::chrono::milliseconds duration) {
    mainQueue.restart();
    mainQueue.run_for(duration);
  }

 private:
  platform::AsioDispatcher queues;
  asio::io_context mainQueue;
};

}  // namespace vigil::testing
