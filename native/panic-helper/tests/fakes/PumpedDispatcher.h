// A dispatcher for tests whose main queue runs on the test's own thread, pumped by the test, with
// descriptor watches polled there; the serial queues, background work and timers run on the
// program's own worker thread (AsioWorker).
#pragma once

#include "platform/Dispatch.h"
#include "platform/linux/AsioWorker.h"

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vigil::testing {

class PumpedDispatcher final : public platform::Dispatcher {
 public:
  std::unique_ptr<platform::SerialQueue> makeSerialQueue(std::string_view) override {
    return worker.makeSerialQueue();
  }
  void asyncMain(platform::Task task) override {
    const std::lock_guard guard(mainLock);
    mainQueue.push_back(std::move(task));
  }
  void asyncBackground(platform::Task task) override { worker.async(std::move(task)); }
  void asyncBackgroundAfter(std::chrono::milliseconds delay, platform::Task task) override {
    worker.asyncAfter(delay, std::move(task));
  }
  // Watches are made, polled and ended on the test's thread.
  std::unique_ptr<platform::DescriptorWatch> watchReadable(int fd,
                                                           platform::Task onReadable) override {
    auto watched = std::make_shared<Watched>(Watched{fd, std::move(onReadable)});
    watches.push_back(watched);
    return std::make_unique<Watch>(std::move(watched));
  }
  void runMainLoop() override { std::abort(); }
  [[noreturn]] void terminate() override { std::abort(); }

  // Runs main-queue work and watch callbacks on the calling thread until done() holds; false
  // after a generous 10 s.
  bool pumpUntil(const std::function<bool()> &done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pumpOnce();
    }
    return true;
  }

  void pumpFor(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) pumpOnce();
  }

 private:
  struct Watched {
    int fd;
    platform::Task onReadable;
    bool ended = false;
  };

  class Watch final : public platform::DescriptorWatch {
   public:
    explicit Watch(std::shared_ptr<Watched> entry) : watched(std::move(entry)) {}
    ~Watch() override { watched->ended = true; }

   private:
    std::shared_ptr<Watched> watched;
  };

  // Runs the main-queue work queued so far, then waits up to 5 ms for a watched descriptor and
  // calls back those that turned readable. A callback may end any watch, its own included.
  void pumpOnce() {
    std::deque<platform::Task> due;
    {
      const std::lock_guard guard(mainLock);
      due.swap(mainQueue);
    }
    for (platform::Task &task : due) task();

    std::erase_if(watches, [](const auto &watched) { return watched->ended; });
    std::vector<pollfd> polled;
    for (const auto &watched : watches) polled.push_back({watched->fd, POLLIN, 0});
    if (::poll(polled.data(), polled.size(), 5) <= 0) return;
    const auto snapshot = watches;
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
      if (polled[i].revents != 0 && !snapshot[i]->ended) snapshot[i]->onReadable();
    }
  }

  std::mutex mainLock;
  std::deque<platform::Task> mainQueue;
  std::vector<std::shared_ptr<Watched>> watches;
  platform::AsioWorker worker;
};

}  // namespace vigil::testing
