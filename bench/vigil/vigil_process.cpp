// Session file per the watchdog's command line; pidfd_open() to see a child's death at once.
#include "vigil_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "monotonic_clock.h"

// Starts the watchdog on a session file in a fresh temporary directory and forks children that
// merely wait, for it to kill. Processes are handled as bare pids: WaitForDeath and EndProcess
// reap them but cannot clear the caller's copy, so a pid must not be used again once it has been
// reaped.
extern char** environ;

VigilProcess::VigilProcess(const std::string& vigilPath, const std::string& token) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vigil-bench.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  endpoint_ = dir_ + "/vigil.sock";
  const std::string sessionPath = dir_ + "/session.json";
  // The restore launch runs /bin/true, so a press without an application starts nothing.
  std::ofstream(sessionPath) << nlohmann::json{{"protocolVersion", 1},
                                               {"token", token},
                                               {"endpoint", endpoint_},
                                               {"appPath", "/bin/true"},
                                               {"restoreArgs", nlohmann::json::array()},
                                               {"userDataPath", dir_}}
                                    .dump();
  char* argv[] = {const_cast<char*>(vigilPath.c_str()), const_cast<char*>("--session"),
                  const_cast<char*>(sessionPath.c_str()), nullptr};
  // posix_spawn returns the error number itself and takes the path as given, with no search in
  // PATH.
  if (posix_spawn(&pid_, vigilPath.c_str(), nullptr, nullptr, argv, environ) != 0) {
    throw std::runtime_error("cannot start " + vigilPath);
  }
}

VigilProcess::~VigilProcess() {
  EndProcess(pid_);
  // With an error_code, remove_all reports a failure there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

pid_t SpawnStandIn() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    while (true) ::pause();
  }
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

double WaitForDeath(pid_t child, double timeoutMs) {
  const int pidfd = int(::syscall(SYS_pidfd_open, child, 0));
  if (pidfd < 0) throw std::runtime_error("pidfd_open failed");
  // A pidfd becomes readable when its process ends, so poll wakes at the death without a signal
  // handler or repeated waitpid calls.
  pollfd p{pidfd, POLLIN, 0};
  const int ready = ::poll(&p, 1, int(timeoutMs));
  const double now = NowMs();
  ::close(pidfd);
  if (ready <= 0) return -1;
  ::waitpid(child, nullptr, 0);
  return now;
}

void EndProcess(pid_t pid) {
  // kill would take 0 as the caller's whole process group and -1 as every process it may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}
