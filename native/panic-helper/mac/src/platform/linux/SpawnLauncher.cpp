// Starts programs with posix_spawn(3): in a process group of their own (POSIX_SPAWN_SETPGROUP),
// with the default signal mask and dispositions, and with every descriptor above standard error
// closed (posix_spawn_file_actions_addclosefrom_np). Children are reaped through a pidfd watched
// on a serial queue (pidfd_open(2), waitpid(2)).
#include "platform/linux/SpawnLauncher.h"

#include "platform/linux/PidfdCalls.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <system_error>

extern char **environ;

namespace vigil::platform {
namespace {

// Owns the spawn attributes and file actions so that every return path destroys them.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attributes_);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    // A group of its own keeps the application out of vigil's job control; it stays in vigil's
    // session, so that it never leads one (session leaders are never killed). The signal state
    // is reset because vigil may block or ignore signals.
    posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes_, 0);
    posix_spawnattr_setsigmask(&attributes_, &noSignals);
    posix_spawnattr_setsigdefault(&attributes_, &allSignals);
    // Whatever vigil inherited or opened without close-on-exec stays behind.
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup &) = delete;
  SpawnSetup &operator=(const SpawnSetup &) = delete;

  const posix_spawnattr_t *attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t *actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

SpawnLauncher::SpawnLauncher(Dispatcher &dispatcher)
    : dispatcher_(dispatcher), reaper_(dispatcher.makeSerialQueue("spawn.reaper")) {}

std::string bundleExecutablePath(const std::string &bundlePath) {
  std::filesystem::path bundle(bundlePath);
  if (!bundle.has_filename()) bundle = bundle.parent_path();
  return (bundle / "Contents" / "MacOS" / bundle.stem()).string();
}

// On Linux nothing makes a folder a bundle but the executable where a bundle has it.
bool SpawnLauncher::isApplicationBundle(const std::string &bundlePath) {
  struct stat status {};
  return ::stat(bundleExecutablePath(bundlePath).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

void SpawnLauncher::openApplication(const std::string &bundlePath,
                                    const std::vector<std::string> &arguments,
                                    OpenCompletion completion) {
  const ProcessStart start = spawnDetached(bundleExecutablePath(bundlePath), arguments);
  // The completion comes later and from another thread, as callers of this route expect.
  dispatcher_.asyncBackground([start, completion = std::move(completion)] {
    completion(start.pid ? std::nullopt : std::optional<std::string>(start.error));
  });
}

ProcessStart SpawnLauncher::runProcess(const std::string &executablePath,
                                       const std::vector<std::string> &arguments) {
  return spawnDetached(executablePath, arguments);
}

ProcessStart SpawnLauncher::spawnDetached(const std::string &executablePath,
                                          const std::vector<std::string> &arguments) {
  std::vector<char *> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char *>(executablePath.c_str()));
  for (const std::string &argument : arguments)
    argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);

  const SpawnSetup setup;
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, executablePath.c_str(), setup.actions(), setup.attributes(),
                                  argv.data(), environ);
  if (error != 0) return {std::nullopt, std::generic_category().message(error)};
  reapWhenItEnds(pid);
  return {pid, {}};
}

// A child that has already ended is still a zombie here, so its pidfd opens and reads ready.
void SpawnLauncher::reapWhenItEnds(int pid) {
  const int pidfd = pidfdOpen(pid);
  if (pidfd < 0) return;
  reaper_->async([this, pid, pidfd] {
    std::unique_ptr<QueueWatch> watch;
    try {
      watch = reaper_->watch(
          pidfd, [this, pid] { reapIfEnded(pid); }, [] {});
    } catch (const std::system_error &) {
      ::close(pidfd);
      return;
    }
    watch->watchReadable(true);
    children_.emplace(pid, Child{std::move(watch), pidfd});
  });
}

void SpawnLauncher::reapIfEnded(int pid) {
  int reaped = 0;
  do {
    reaped = ::waitpid(pid, nullptr, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  // 0: still running (the watch's first call comes at once).
  if (reaped == 0) return;
  const auto child = children_.find(pid);
  if (child == children_.end()) return;
  const int pidfd = child->second.pidfd;
  children_.erase(child);
  ::close(pidfd);
}

SpawnLauncher::~SpawnLauncher() {
  reaper_->sync([this] {
    for (auto &[pid, child] : children_) {
      child.watch.reset();
      ::close(child.pidfd);
    }
    children_.clear();
  });
}

}  // namespace vigil::platform
