// The worker's delayed tasks: see TimerList.h.
#include "platform/linux/TimerList.h"

#include <asio/post.hpp>

#include <sys/timerfd.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>

namespace vigil::platform {
namespace {

int makeTimer() {
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
  return fd;
}

// steady_clock is CLOCK_MONOTONIC on Linux, so its time points serve as absolute timer values.
timespec timespecOf(std::chrono::steady_clock::time_point when) {
  const auto since = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

}  // namespace

TimerList::TimerList(asio::io_context &worker) : context(worker), timer(worker, makeTimer()) {
  wait();
}

TimerList::~TimerList() = default;

CancelTask TimerList::add(std::chrono::milliseconds delay, asio::any_io_executor executor,
                          Task task) {
  // The delay counts from this call, not from the insertion on the worker. The counter keeps keys
  // unique, and tasks due at the same instant stay in order of adding.
  const Key key{Clock::now() + delay, ++added};
  asio::post(context, [this, key, entry = Entry{std::move(executor), std::move(task)}]() mutable {
    insert(key, std::move(entry));
  });
  // Posted after the insertion, so it finds the entry unless runDue has already taken it; then it
  // changes nothing and the task still runs.
  return [this, key] { asio::post(context, [this, key] { cancel(key); }); };
}

void TimerList::insert(Key key, Entry entry) {
  // A later deadline needs no system call, as the timer is already set for an earlier one.
  const bool earliest = entries.empty() || key < entries.begin()->first;
  entries.emplace(key, std::move(entry));
  if (earliest) arm();
}

void TimerList::cancel(const Key &key) {
  const bool wasEarliest = !entries.empty() && entries.begin()->first == key;
  entries.erase(key);
  if (wasEarliest) arm();
}

void TimerList::runDue() {
  const auto now = Clock::now();
  while (!entries.empty() && entries.begin()->first.first <= now) {
    Entry due = std::move(entries.begin()->second);
    entries.erase(entries.begin());
    // Posted and not run here, so a task that adds or cancels cannot change the map during this
    // loop.
    asio::post(due.executor, std::move(due.task));
  }
  arm();
}

// An all-zero value disarms the timer: with nothing pending, nothing wakes the worker.
void TimerList::arm() {
  itimerspec value{};
  if (!entries.empty()) {
    value.it_value = timespecOf(entries.begin()->first.first);
    // Zero would disarm: a deadline at the clock's origin is long past anyway.
    if (value.it_value.tv_sec == 0 && value.it_value.tv_nsec == 0) value.it_value.tv_nsec = 1;
  }
  ::timerfd_settime(timer.native_handle(), TFD_TIMER_ABSTIME, &value, nullptr);
}

void TimerList::wait() {
  timer.async_wait(asio::posix::descriptor_base::wait_read, [this](const std::error_code &error) {
    // Destroying the descriptor ends the wait with an error, when the list may be gone, so nothing
    // of `this` is used first.
    if (error) return;
    std::uint64_t expirations = 0;
    // Reading clears the timer's readiness; the descriptor is non-blocking, so the loop ends once
    // no expiration is left.
    while (::read(timer.native_handle(), &expirations, sizeof expirations) > 0) {
    }
    runDue();
    // Each async_wait reports once, so it has to be started again.
    wait();
  });
}

}  // namespace vigil::platform
