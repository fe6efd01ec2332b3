// Launcher over posix_spawn: no shell, each child in a process group of its own with only the
// standard descriptors, reaped when it ends. An application bundle is started through its main
// executable, Contents/MacOS/<name>, when that exists.
#pragma once

#include "platform/Dispatch.h"
#include "platform/Launcher.h"

#include <map>
#include <memory>

namespace vigil::platform {

class SpawnLauncher final : public Launcher {
 public:
  explicit SpawnLauncher(Dispatcher &dispatcher);
  ~SpawnLauncher() override;
  SpawnLauncher(const SpawnLauncher &) = delete;
  SpawnLauncher &operator=(const SpawnLauncher &) = delete;

  bool isApplicationBundle(const std::string &bundlePath) override;
  void openApplication(const std::string &bundlePath, const std::vector<std::string> &arguments,
                       OpenCompletion completion) override;
  ProcessStart runProcess(const std::string &executablePath,
                          const std::vector<std::string> &arguments) override;

 private:
  ProcessStart spawnDetached(const std::string &executablePath,
                             const std::vector<std::string> &arguments);
  void reapWhenItEnds(int pid);
  void reapIfEnded(int pid);

  struct Child {
    std::unique_ptr<QueueWatch> watch;
    int pidfd;
  };

  Dispatcher &dispatcher_;
  // Children are reaped on this queue, when their pidfd turns readable: no thread waits for them.
  std::unique_ptr<SerialQueue> reaper_;
  std::map<int, Child> children_;
};

// The main executable of a bundle: "/A/Name.app" gives "/A/Name.app/Contents/MacOS/Name".
std::string bundleExecutablePath(const std::string &bundlePath);

}  // namespace vigil::platform
