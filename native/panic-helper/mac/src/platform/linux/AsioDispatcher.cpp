// Asio-backed queues: see AsioDispatcher.h.
#include "platform/linux/AsioDispatcher.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <thread>

namespace vigil::platform {
namespace {

// The socket reading thread keeps one worker for the life of the process, and a slow peer can
// hold the send queue's worker in a write, so the pool needs room beyond those two.
std::size_t backgroundThreadCount() {
  return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

template <typename Executor>
void postAfter(const Executor &executor, std::chrono::milliseconds delay, Task task) {
  auto timer = std::make_shared<asio::steady_timer>(executor, delay);
  // Timers are never cancelled, so whatever the wait reports the task runs once.
  timer->async_wait([timer, task = std::move(task)](const std::error_code &) { task(); });
}

class StrandQueue final : public SerialQueue {
 public:
  explicit StrandQueue(asio::thread_pool &pool) : strand(asio::make_strand(pool.get_executor())) {}

  void async(Task task) override { asio::post(strand, std::move(task)); }

  void sync(Task task) override {
    std::promise<void> done;
    asio::post(strand, [&] {
      task();
      done.set_value();
    });
    done.get_future().wait();
  }

  void asyncAfter(std::chrono::milliseconds delay, Task task) override {
    postAfter(strand, delay, std::move(task));
  }

 private:
  asio::strand<asio::thread_pool::executor_type> strand;
};

// The reactor's wait on the descriptor, re-armed after each callback. The state is shared with the
// pending wait so that a callback may end its own watch.
class ReactorWatch final : public DescriptorWatch {
 public:
  ReactorWatch(asio::io_context &context, int fd, Task onReadable)
      : state(std::make_shared<State>(asio::posix::stream_descriptor(context, fd),
                                      std::move(onReadable))) {
    arm(state);
  }

  // Release (not close) takes the descriptor off the reactor and aborts the pending wait.
  ~ReactorWatch() override {
    state->ended = true;
    state->descriptor.release();
  }

 private:
  struct State {
    State(asio::posix::stream_descriptor watched, Task handler)
        : descriptor(std::move(watched)), onReadable(std::move(handler)) {}

    asio::posix::stream_descriptor descriptor;
    Task onReadable;
    bool ended = false;
  };

  static void arm(const std::shared_ptr<State> &state) {
    state->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                 [state](const std::error_code &error) {
                                   if (error || state->ended) return;
                                   state->onReadable();
                                   if (!state->ended) arm(state);
                                 });
  }

  std::shared_ptr<State> state;
};

}  // namespace

std::unique_ptr<DescriptorWatch> watchReadableOn(asio::io_context &context, int fd,
                                                 Task onReadable) {
  return std::make_unique<ReactorWatch>(context, fd, std::move(onReadable));
}

AsioDispatcher::AsioDispatcher()
    : keepMainLoopAlive(asio::make_work_guard(mainContext)), background(backgroundThreadCount()) {}

// Pending work and timers are dropped; only tasks already running are waited for.
AsioDispatcher::~AsioDispatcher() {
  keepMainLoopAlive.reset();
  background.stop();
  background.join();
}

std::unique_ptr<SerialQueue> AsioDispatcher::makeSerialQueue(std::string_view) {
  return std::make_unique<StrandQueue>(background);
}

void AsioDispatcher::asyncMain(Task task) { asio::post(mainContext, std::move(task)); }

void AsioDispatcher::asyncBackground(Task task) { asio::post(background, std::move(task)); }

void AsioDispatcher::asyncBackgroundAfter(std::chrono::milliseconds delay, Task task) {
  postAfter(background.get_executor(), delay, std::move(task));
}

std::unique_ptr<DescriptorWatch> AsioDispatcher::watchReadable(int fd, Task onReadable) {
  return watchReadableOn(mainContext, fd, std::move(onReadable));
}

void AsioDispatcher::runMainLoop() { mainContext.run(); }

void AsioDispatcher::terminate() { std::exit(EXIT_SUCCESS); }

}  // namespace vigil::platform
