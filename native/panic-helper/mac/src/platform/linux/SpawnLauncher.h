// Launcher over posix_spawn: no shell, each child in a session of its own and reaped when it ends.
// An application bundle is started through its main executable, Contents/MacOS/<name>.
#pragma once

#include "platform/Launcher.h"

namespace vigil::platform {

class SpawnLauncher final : public Launcher {
 public:
  void openApplication(const std::string &bundlePath, const std::vector<std::string> &arguments,
                       OpenCompletion completion) override;
  ProcessStart runProcess(const std::string &executablePath,
                          const std::vector<std::string> &arguments) override;
};

// The main executable of a bundle: "/A/Name.app" gives "/A/Name.app/Contents/MacOS/Name".
std::string bundleExecutablePath(const std::string &bundlePath);

}  // namespace vigil::platform
