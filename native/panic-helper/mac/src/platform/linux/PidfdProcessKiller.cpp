// Captures a process as a pidfd so that a later SIGKILL cannot hit a process that reused the pid.
// See pidfd_open(2) and pidfd_send_signal(2); parents are read from /proc/<pid>/stat (proc(5)).
#include "platform/linux/PidfdProcessKiller.h"

#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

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

// Far beyond any real process tree; a bound in case the links were read while changing.
constexpr int kMaxAncestors = 4096;

// The fourth field of /proc/<pid>/stat; the second, the command name, may hold spaces and
// parentheses, so the fields are counted from its last ')'.
std::optional<std::int32_t> parentOf(std::int32_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(nameEnd + 1));
  char state = 0;
  std::int32_t parent = 0;
  if (!(fields >> state >> parent)) return std::nullopt;
  return parent;
}

}  // namespace

bool PidfdProcessKiller::isSelfOrAncestor(std::int32_t pid, std::int32_t peer) {
  if (pid <= 1 || peer <= 0 || pid == ::getpid()) return false;
  std::int32_t current = peer;
  for (int step = 0; step < kMaxAncestors && current > 1; ++step) {
    if (current == pid) return true;
    const auto parent = parentOf(current);
    if (!parent) return false;
    current = *parent;
  }
  return false;
}

std::shared_ptr<CapturedProcess> PidfdProcessKiller::capture(std::int32_t pid) {
  const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
  if (pidfd >= 0) return std::make_shared<PidfdProcess>(static_cast<int>(pidfd));
  if (errno == ESRCH) return std::make_shared<GoneProcess>();
  return std::make_shared<PidProcess>(pid);
}

}  // namespace vigil::platform
