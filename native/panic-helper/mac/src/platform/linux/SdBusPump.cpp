// The poller thread of SdBusPump; see sd_bus_get_fd(3), sd_bus_get_events(3),
// sd_bus_get_timeout(3) and sd_bus_process(3).
#include "platform/linux/SdBusPump.h"

#include <cerrno>
#include <ctime>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

namespace vigil::platform {
namespace {

void notify(int eventFd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(eventFd, &one, sizeof one);
}

// A read takes the eventfd's whole count and resets it to zero, so three rearms made before the
// poller looks need only one consume.
void consume(int eventFd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const auto read = ::read(eventFd, &count, sizeof count);
}

// Milliseconds from now until an absolute CLOCK_MONOTONIC deadline in microseconds; -1 for none.
int pollTimeoutUntil(std::uint64_t deadlineUs) {
  if (deadlineUs == UINT64_MAX) return -1;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
                              static_cast<std::uint64_t>(now.tv_nsec) / 1000;
  if (deadlineUs <= nowUs) return 0;
  // Rounds up so that the poller does not wake before the deadline: 1500 us left gives (1500 +
  // 999) / 1000 = 2 ms.
  return static_cast<int>((deadlineUs - nowUs + 999) / 1000);
}

}  // namespace

SdBusPump::SdBusPump(Dispatcher &dispatcher, sd_bus *bus, std::function<void(int)> onLost)
    : dispatcher_(dispatcher), bus_(bus), onLost_(std::move(onLost)) {}

SdBusPump::~SdBusPump() {
  // Expires the weak pointers held by tasks already posted, so that they skip process(). The
  // descriptors are closed only after the join, as the poller still polls them until then.
  alive_.reset();
  if (poller_.joinable()) {
    notify(stopFd_);
    poller_.join();
  }
  for (int fd : {rearmFd_, stopFd_}) {
    if (fd >= 0) ::close(fd);
  }
}

void SdBusPump::start() {
  rearmFd_ = ::eventfd(0, EFD_CLOEXEC);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (rearmFd_ < 0 || stopFd_ < 0) {
    onLost_(-errno);
    return;
  }
  // The descriptor is fetched here so that the poller never touches bus_. The poller first waits
  // for a rearm, which process() gives once the queue is drained.
  poller_ = std::thread([this, busFd = sd_bus_get_fd(bus_)] { poll(busFd); });
  process();
}

void SdBusPump::rearm() {
  if (!poller_.joinable()) return;
  const int events = sd_bus_get_events(bus_);
  std::uint64_t deadline = UINT64_MAX;
  if (sd_bus_get_timeout(bus_, &deadline) < 0) deadline = UINT64_MAX;
  events_ = static_cast<short>(events < 0 ? 0 : events);
  deadlineUs_ = deadline;
  // Comes after both stores, so that the poller, woken by it, reads the new values.
  notify(rearmFd_);
}

// After each hand-over the poller waits for the main thread's rearm, so that it does not spin on
// data that is already on its way.
void SdBusPump::poll(int busFd) {
  pollfd fds[] = {{stopFd_, POLLIN, 0}, {rearmFd_, POLLIN, 0}, {-1, 0, 0}};
  bool waitingForMain = true;
  while (true) {
    // poll ignores a negative descriptor, so while main is busy only stop and rearm can wake the
    // thread.
    fds[2].fd = waitingForMain ? -1 : busFd;
    fds[2].events = events_;
    const int timeout = waitingForMain ? -1 : pollTimeoutUntil(deadlineUs_);
    const int ready = ::poll(fds, 3, timeout);
    if (ready < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) {
      consume(rearmFd_);
      waitingForMain = false;
    } else if (ready == 0 || (ready > 0 && fds[2].revents != 0)) {
      waitingForMain = true;
      dispatcher_.asyncMain([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) process();
      });
    }
  }
}

void SdBusPump::process() {
  int result = 0;
  // Repeats until nothing is left, since messages already read into the bus's queue would not make
  // its descriptor readable again.
  do {
    result = sd_bus_process(bus_, nullptr);
  } while (result > 0);
  // Returning without a rearm leaves the poller waiting for main, so no more traffic is handed
  // over.
  if (result < 0) {
    onLost_(result);
    return;
  }
  rearm();
}

}  // namespace vigil::platform
