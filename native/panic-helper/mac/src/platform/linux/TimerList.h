// The worker's delayed tasks on one timerfd (timerfd_create(2)) in its reactor, armed for the
// earliest and disarmed when none is left, so that an idle vigil is never woken: Asio's own timers
// wake their thread every five minutes even with nothing pending. Everything runs on the worker
// thread; add and cancel may be called from any thread.
#pragma once

#include "platform/Dispatch.h"

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <utility>

namespace vigil::platform {

class TimerList {
 public:
  explicit TimerList(asio::io_context &context);
  ~TimerList();
  TimerList(const TimerList &) = delete;
  TimerList &operator=(const TimerList &) = delete;

  // Posts task to `executor` once the delay has passed, unless cancelled first.
  CancelTask add(std::chrono::milliseconds delay, asio::any_io_executor executor, Task task);

 private:
  using Clock = std::chrono::steady_clock;
  // Due time, then the order of adding.
  using Key = std::pair<Clock::time_point, std::uint64_t>;
  struct Entry {
    asio::any_io_executor executor;
    Task task;
  };

  void insert(Key key, Entry entry);
  void cancel(const Key &key);
  void runDue();
  void arm();
  void wait();

  asio::io_context &context;
  asio::posix::stream_descriptor timer;
  std::map<Key, Entry> entries;
  std::atomic<std::uint64_t> added{0};
};

}  // namespace vigil::platform
