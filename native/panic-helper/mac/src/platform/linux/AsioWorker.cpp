// The worker thread and its queues: see AsioWorker.h.
#include "platform/linux/AsioWorker.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <future>

namespace vigil::platform {
namespace {

using Strand = asio::strand<asio::io_context::executor_type>;

// Reactor waits on one descriptor, one per direction, re-armed after each callback while that
// interest is on. The state is shared with the pending waits so that a callback may end its own
// watch. Asio registers the descriptor edge-triggered, hence the callbacks' duty to drain it.
class StrandWatch final : public QueueWatch {
 public:
  StrandWatch(const Strand &strand, int fd, Task onReadable, Task onWritable)
      : state(std::make_shared<State>(strand, fd, std::move(onReadable), std::move(onWritable))) {}

  // Release (not close) takes the descriptor off the reactor and aborts the pending waits.
  ~StrandWatch() override {
    // A posted run or a completed wait may still be queued with its own reference to the state; it
    // finds this flag and returns without a callback.
    state->ended = true;
    state->descriptor.release();
  }
  StrandWatch(const StrandWatch &) = delete;
  StrandWatch &operator=(const StrandWatch &) = delete;

  void watchReadable(bool on) override { change(state->reading, on); }
  void watchWritable(bool on) override { change(state->writing, on); }

 private:
  struct Direction {
    Direction(asio::posix::descriptor_base::wait_type waitType, Task handler)
        : type(waitType), onReady(std::move(handler)) {}
    const asio::posix::descriptor_base::wait_type type;
    Task onReady;
    bool wanted = false;
    // True while a wait is outstanding, which may outlast the interest. Turned on, off and on
    // again before the descriptor is ready, the direction keeps its first wait: the second run
    // calls onReady, then arm sees this flag and adds no second wait.
    bool armed = false;
  };

  struct State {
    State(const Strand &queue, int fd, Task onReadable, Task onWritable)
        : strand(queue),
          descriptor(queue, fd),
          reading(asio::posix::descriptor_base::wait_read, std::move(onReadable)),
          writing(asio::posix::descriptor_base::wait_write, std::move(onWritable)) {}
    Strand strand;
    asio::posix::stream_descriptor descriptor;
    Direction reading;
    Direction writing;
    bool ended = false;
  };

  void change(Direction &direction, bool on) {
    if (direction.wanted == on) return;
    direction.wanted = on;
    // The outstanding wait is not cancelled; when it completes, runAndArm finds wanted false and
    // stops there.
    if (!on) return;
    // Posted so that the callback never runs inside the caller's own call. The reference to
    // direction stays valid because it points into the state that the lambda holds.
    asio::post(state->strand, [state = state, &direction] { runAndArm(state, direction); });
  }

  static void runAndArm(const std::shared_ptr<State> &state, Direction &direction) {
    if (state->ended || !direction.wanted) return;
    direction.onReady();
    // onReady may have turned the interest off or destroyed the watch, so arm checks both again.
    arm(state, direction);
  }

  static void arm(const std::shared_ptr<State> &state, Direction &direction) {
    if (state->ended || !direction.wanted || direction.armed) return;
    direction.armed = true;
    state->descriptor.async_wait(direction.type, [state, &direction](const std::error_code &error) {
      // Cleared first, since arm would otherwise refuse the next wait and the direction would go
      // silent.
      direction.armed = false;
      if (error) return;
      runAndArm(state, direction);
    });
  }

  std::shared_ptr<State> state;
};

class StrandQueue final : public SerialQueue {
 public:
  StrandQueue(asio::io_context &context, TimerList &timerList)
      : strand(asio::make_strand(context)), timers(timerList) {}

  void async(Task task) override { asio::post(strand, std::move(task)); }

  void sync(Task task) override {
    std::promise<void> done;
    // Capturing by reference works because the caller's frame stays blocked until set_value. All
    // queues of a worker share its one thread, so a call from any of them would wait forever.
    asio::post(strand, [&] {
      task();
      done.set_value();
    });
    done.get_future().wait();
  }

  CancelTask asyncAfter(std::chrono::milliseconds delay, Task task) override {
    return timers.add(delay, strand, std::move(task));
  }

  std::unique_ptr<QueueWatch> watch(int fd, Task onReadable, Task onWritable) override {
    return std::make_unique<StrandWatch>(strand, fd, std::move(onReadable), std::move(onWritable));
  }

 private:
  Strand strand;
  TimerList &timers;
};

}  // namespace

// The thread is the last member, so the context, guard and timers exist before run() starts; the
// guard keeps run() from returning while there is no work.
AsioWorker::AsioWorker()
    : keepAlive(asio::make_work_guard(context)), thread([this] { context.run(); }) {}

AsioWorker::~AsioWorker() {
  keepAlive.reset();
  // Makes run() return after the current handler even if waits are pending, so the join can
  // finish. The destructor must not run on the worker thread, which cannot join itself.
  context.stop();
  thread.join();
}

std::unique_ptr<SerialQueue> AsioWorker::makeSerialQueue() {
  return std::make_unique<StrandQueue>(context, timers);
}

void AsioWorker::async(Task task) { asio::post(context, std::move(task)); }

CancelTask AsioWorker::asyncAfter(std::chrono::milliseconds delay, Task task) {
  return timers.add(delay, context.get_executor(), std::move(task));
}

}  // namespace vigil::platform
