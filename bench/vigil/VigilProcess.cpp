// Session file per the watchdog's command line; pidfd_open() to see a child's death at once.
#include "VigilProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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

double WaitForDeath(Child& child, double timeoutMs) {
  const int pidfd = int(::syscall(SYS_pidfd_open, child.pid, 0));
  if (pidfd < 0) throw std::runtime_error("pidfd_open failed");
  pollfd p{pidfd, POLLIN, 0};
  const int ready = ::poll(&p, 1, int(timeoutMs));
  const double now = NowMs();
  ::close(pidfd);
  if (ready <= 0) return -1;
  ::waitpid(child.pid, nullptr, 0);
  child.pid = -1;
  return now;
}
