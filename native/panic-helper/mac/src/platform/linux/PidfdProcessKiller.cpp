// Pidfd-based process identity and kills: see PidfdProcessKiller.h, pidfd_open(2),
// pidfd_send_signal(2), SO_PEERPIDFD in socket(7), and /proc/<pid>/stat in proc(5).
#include "platform/linux/PidfdProcessKiller.h"

#include "platform/linux/PidfdCalls.h"

#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Linux 6.5 and later; older headers do not name it, older kernels refuse it (ENOPROTOOPT).
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace vigil::platform {
namespace {

class Pidfd {
 public:
  explicit Pidfd(int descriptor) : fd_(descriptor) {}
  ~Pidfd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Pidfd(const Pidfd &) = delete;
  Pidfd &operator=(const Pidfd &) = delete;

  // Whether the process is still the one this descriptor was opened for (a zombie counts).
  bool alive() const { return fd_ >= 0 && pidfdSendSignal(fd_, 0) == 0; }
  void kill() const {
    if (fd_ >= 0) pidfdSendSignal(fd_, SIGKILL);
  }

 private:
  int fd_;
};

class PidfdPeer final : public PeerProcess {
 public:
  PidfdPeer(std::int32_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  std::int32_t pid() const override { return pid_; }
  bool alive() const { return pidfd_.alive(); }

 private:
  std::int32_t pid_;
  Pidfd pidfd_;
};

class PidfdProcess final : public CapturedProcess {
 public:
  explicit PidfdProcess(int pidfd) : pidfd_(pidfd) {}
  void kill() override { pidfd_.kill(); }
  bool alive() const { return pidfd_.alive(); }

 private:
  Pidfd pidfd_;
};

// Far beyond any real process tree; a bound in case the links were read while changing.
constexpr int kMaxAncestors = 4096;

// Fields 4 (parent) and 6 (session) of /proc/<pid>/stat. The second field, the command name, may
// hold spaces and parentheses, so the fields are counted from its last ')'.
struct StatLinks {
  std::int32_t parent = 0;
  std::int32_t session = 0;
};

std::optional<StatLinks> statLinks(std::int32_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(nameEnd + 1));
  char state = 0;
  StatLinks links;
  std::int32_t group = 0;
  if (!(fields >> state >> links.parent >> group >> links.session)) return std::nullopt;
  return links;
}

// pid's ancestors, nearest first, up to (not including) pid 0.
std::vector<std::int32_t> ancestorsOf(std::int32_t pid) {
  std::vector<std::int32_t> chain;
  for (std::int32_t current = pid; chain.size() < kMaxAncestors;) {
    const auto links = statLinks(current);
    if (!links || links->parent <= 0) break;
    current = links->parent;
    chain.push_back(current);
  }
  return chain;
}

bool contains(const std::vector<std::int32_t> &pids, std::int32_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// The rules for a process other than the peer; empty when it may be killed.
std::string ancestorRefusal(std::int32_t pid, std::int32_t peer) {
  if (!contains(ancestorsOf(peer), pid)) {
    return "is not peerPid=" + std::to_string(peer) + " or its ancestor";
  }
  // A relaunched application is vigil's child: above vigil are whoever started it, a session
  // manager or a subreaper among them.
  if (contains(ancestorsOf(::getpid()), pid)) return "is an ancestor of vigil";
  // Shells, login and service managers lead sessions: killing one takes a whole session down.
  const auto links = statLinks(pid);
  if (!links) return "has gone";
  if (links->session == pid) return "leads a session";
  return {};
}

}  // namespace

std::shared_ptr<PeerProcess> PidfdProcessKiller::identifyPeer(int socketFd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      credentials.pid <= 0) {
    return nullptr;
  }
  int pidfd = -1;
  size = sizeof pidfd;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &size) != 0) {
    // Without the kernel's own pidfd the pid is taken now; it names the peer unless the peer
    // ended and its pid was reused while the connection waited to be accepted.
    pidfd = pidfdOpen(credentials.pid);
  }
  return std::make_shared<PidfdPeer>(credentials.pid, pidfd);
}

KillTarget PidfdProcessKiller::target(std::int32_t pid, const PeerProcess *peer) {
  if (pid == 1) return {nullptr, "is pid 1"};
  if (pid == ::getpid()) return {nullptr, "is vigil"};
  const auto *known = dynamic_cast<const PidfdPeer *>(peer);
  if (!known) return {nullptr, "has no known peer"};
  const int pidfd = pidfdOpen(pid);
  if (pidfd < 0) {
    return {nullptr, errno == ESRCH ? std::string("has gone")
                                    : "cannot be captured errno=" + std::to_string(errno)};
  }
  auto process = std::make_shared<PidfdProcess>(pidfd);
  if (pid != known->pid()) {
    if (auto refusal = ancestorRefusal(pid, known->pid()); !refusal.empty()) {
      return {nullptr, std::move(refusal)};
    }
  }
  // Both still alive after the checks: the pids read meanwhile named these very processes.
  if (!known->alive() || !process->alive()) return {nullptr, "has gone"};
  return {std::move(process), {}};
}

}  // namespace vigil::platform
