// Captures a process as a pidfd so that a later SIGKILL cannot hit a process that reused the pid.
// See pidfd_open(2) and pidfd_send_signal(2).
#include "platform/linux/PidfdProcessKiller.h"

#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace vigil::platform {
namespace {

class PidfdProcess final : public CapturedProcess {
 public:
  explicit PidfdProcess(int pidfd) : pidfd_(pidfd) {}
  ~PidfdProcess() override { ::close(pidfd_); }
  PidfdProcess(const PidfdProcess &) = delete;
  PidfdProcess &operator=(const PidfdProcess &) = delete;

  void kill() override { ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0); }

 private:
  int pidfd_;
};

// Used when no pidfd can be opened for a process that exists (no kernel support, no descriptors).
class PidProcess final : public CapturedProcess {
 public:
  explicit PidProcess(std::int32_t pid) : pid_(pid) {}
  void kill() override {
    // A pid of 0 or below names a process group or every process, never one application.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }

 private:
  std::int32_t pid_;
};

// The process had already gone when it was captured: a later kill by pid could only hit a
// stranger that reused it.
class GoneProcess final : public CapturedProcess {
 public:
  void kill() override {}
};

}  // namespace

std::shared_ptr<CapturedProcess> PidfdProcessKiller::capture(std::int32_t pid) {
  const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
  if (pidfd >= 0) return std::make_shared<PidfdProcess>(static_cast<int>(pidfd));
  if (errno == ESRCH) return std::make_shared<GoneProcess>();
  return std::make_shared<PidProcess>(pid);
}

}  // namespace vigil::platform
