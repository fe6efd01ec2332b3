// Session file per the watchdog's command line; pidfd_open() to see a child's death at once.
#include "VigilProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "MonotonicClock.h"

VigilProcess::VigilProcess(const std::string& vigilPath, const std::string& token) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vigil-bench.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  endpoint_ = dir_ + "/vigil.sock";
  const std::string sessionPath = dir_ + "/session.json";
  // The restore launch runs /bin/true, so a press without an application starts nothing.
  std::ofstream(sessionPath) << nlohmann::json{
      {"protocolVersion", 1},
      {"token", token},
      {"endpoint", endpoint_},
      {"appPath", "/bin/true"},
      {"restoreArgs", nlohmann::json::array()},
      {"userDataPath", dir_}}.dump();
  // The stream above is a temporary, destroyed at the end of its statement, so the session file is
  // written and closed before the program starts.
  vigil_ = SpawnChild({vigilPath, "--session", sessionPath}, kNoPipes);
}

VigilProcess::~VigilProcess() {
  EndChild(vigil_, SIGKILL);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

Child SpawnStandIn() {
  Child child;
  child.pid = ::fork();
  if (child.pid == 0) {
    while (true) ::pause();
  }
  if (child.pid < 0) throw std::runtime_error("fork failed");
  return child;
}

namespace {

// The descriptor travels as SCM_RIGHTS over a socket pair between the stand-in and the bench:
// one byte of data and room for one descriptor, the same message for both directions.
struct DescriptorMessage {
  char byte = 0;
  iovec io{&byte, 1};
  // CMSG_SPACE counts the padding after the data, CMSG_LEN does not: for one int on 64-bit Linux
  // they give 24 and 20 bytes.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};

  DescriptorMessage() {
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  // message points into this very object, so a copy would still refer to the buffers of its
  // source.
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

void SendDescriptor(int channel, int fd) {
  DescriptorMessage m;
  cmsghdr* header = CMSG_FIRSTHDR(&m.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
  (void)::sendmsg(channel, &m.message, 0);
}

int ReceiveDescriptor(int channel) {
  DescriptorMessage m;
  if (::recvmsg(channel, &m.message, 0) <= 0) return -1;
  cmsghdr* header = CMSG_FIRSTHDR(&m.message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
  return fd;
}

}  // namespace

ConnectedStandIn SpawnConnectedStandIn(const std::string& endpoint) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero must fit too: a sun_path of 108 bytes takes at most 107 characters.
  if (endpoint.size() >= sizeof address.sun_path)
    throw std::runtime_error("socket path too long: " + endpoint);
  std::memcpy(address.sun_path, endpoint.c_str(), endpoint.size() + 1);
  int channel[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
    throw std::runtime_error("socketpair failed");
  ConnectedStandIn standIn;
  standIn.child.pid = ::fork();
  if (standIn.child.pid == 0) {
    // The socket is connected after the fork because the kernel records the process that calls
    // connect as the peer.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      SendDescriptor(channel[1], fd);
    ::close(fd);
    while (true) ::pause();
  }
  ::close(channel[1]);
  if (standIn.child.pid < 0) {
    ::close(channel[0]);
    throw std::runtime_error("fork failed");
  }
  standIn.socketFd = ReceiveDescriptor(channel[0]);
  ::close(channel[0]);
  if (standIn.socketFd < 0) throw std::runtime_error("the stand-in could not connect");
  return standIn;
}

double WaitForDeath(Child& child, double timeoutMs) {
  const int pidfd = int(::syscall(SYS_pidfd_open, child.pid, 0));
  if (pidfd < 0) throw std::runtime_error("pidfd_open failed");
  pollfd p{pidfd, POLLIN, 0};
  const int ready = ::poll(&p, 1, int(timeoutMs));
  // Taken before the reaping, so that the time spent in waitpid is not counted.
  const double now = NowMs();
  ::close(pidfd);
  // After a time-out the child keeps its pid and stays unreaped, so it can be waited for again.
  if (ready <= 0) return -1;
  ::waitpid(child.pid, nullptr, 0);
  child.pid = -1;
  return now;
}
