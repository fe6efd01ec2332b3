// Starts programs with posix_spawn(3) in a new session (POSIX_SPAWN_SETSID), with the default
// signal mask and dispositions, and reaps each child from a detached thread blocked in waitpid(2).
#include "platform/linux/SpawnLauncher.h"

#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <system_error>
#include <thread>

extern char **environ;

namespace vigil::platform {
namespace {

// Owns the spawn attributes so that every return path destroys them.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    // A fresh session detaches the application from vigil's terminal and process group; the
    // signal state is reset because vigil's threads may block or ignore signals.
    posix_spawnattr_setflags(&attributes_,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setsigmask(&attributes_, &noSignals);
    posix_spawnattr_setsigdefault(&attributes_, &allSignals);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes &) = delete;
  SpawnAttributes &operator=(const SpawnAttributes &) = delete;

  const posix_spawnattr_t *get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

void reapWhenItEnds(pid_t pid) {
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

ProcessStart spawnDetached(const std::string &executablePath,
                           const std::vector<std::string> &arguments) {
  std::vector<char *> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char *>(executablePath.c_str()));
  for (const std::string &argument : arguments)
    argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);

  const SpawnAttributes attributes;
  pid_t pid = 0;
  const int error =
      ::posix_spawn(&pid, executablePath.c_str(), nullptr, attributes.get(), argv.data(), environ);
  if (error != 0) return {std::nullopt, std::generic_category().message(error)};
  reapWhenItEnds(pid);
  return {pid, {}};
}

}  // namespace

std::string bundleExecutablePath(const std::string &bundlePath) {
  std::filesystem::path bundle(bundlePath);
  if (!bundle.has_filename()) bundle = bundle.parent_path();
  return (bundle / "Contents" / "MacOS" / bundle.stem()).string();
}

void SpawnLauncher::openApplication(const std::string &bundlePath,
                                    const std::vector<std::string> &arguments,
                                    OpenCompletion completion) {
  // The completion comes later and from another thread, as callers of this route expect.
  std::thread([executable = bundleExecutablePath(bundlePath), arguments,
               completion = std::move(completion)] {
    const ProcessStart start = spawnDetached(executable, arguments);
    completion(start.pid ? std::nullopt : std::optional<std::string>(start.error));
  }).detach();
}

ProcessStart SpawnLauncher::runProcess(const std::string &executablePath,
                                       const std::vector<std::string> &arguments) {
  return spawnDetached(executablePath, arguments);
}

}  // namespace vigil::platform
