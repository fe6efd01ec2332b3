// Asio-backed queues: see AsioDispatcher.h.
#include "platform/linux/AsioDispatcher.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

#include <cstdlib>

namespace vigil::platform {
namespace {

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
    // Set before the release: a wait that has already completed may sit in the context's queue
    // without an error, and only this flag keeps its handler from calling onReadable. It is a
    // plain bool, so the watch must be destroyed on the thread that runs the context.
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
                                   // onReadable may have destroyed the watch; the handler's own
                                   // reference keeps the state valid for this check. One wait
                                   // gives one callback, so without re-arming the watch would fall
                                   // silent.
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

AsioDispatcher::AsioDispatcher() : keepMainLoopAlive(asio::make_work_guard(mainContext)) {}

// The worker is declared after the main context and so is destroyed before it: its thread is
// joined while a task under way can still post to the main loop.
AsioDispatcher::~AsioDispatcher() { keepMainLoopAlive.reset(); }

std::unique_ptr<SerialQueue> AsioDispatcher::makeSerialQueue(std::string_view) {
  return worker.makeSerialQueue();
}

void AsioDispatcher::asyncMain(Task task) { asio::post(mainContext, std::move(task)); }

void AsioDispatcher::asyncBackground(Task task) { worker.async(std::move(task)); }

void AsioDispatcher::asyncBackgroundAfter(std::chrono::milliseconds delay, Task task) {
  // The returned CancelTask is dropped, so this task cannot be called off.
  worker.asyncAfter(delay, std::move(task));
}

std::unique_ptr<DescriptorWatch> AsioDispatcher::watchReadable(int fd, Task onReadable) {
  return watchReadableOn(mainContext, fd, std::move(onReadable));
}

// The work guard counts as outstanding work, so run() sleeps instead of returning when nothing is
// queued.
void AsioDispatcher::runMainLoop() { mainContext.run(); }

void AsioDispatcher::terminate() { std::exit(EXIT_SUCCESS); }

}  // namespace vigil::platform
