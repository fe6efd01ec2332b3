// A scriptable launcher: records every launch, answers the process route with a chosen pid or
// error, and holds bundle-route completions until the test delivers them.
#pragma once

#include "platform/Launcher.h"

#include <mutex>

namespace vigil::testing {

class FakeLauncher final : public platform::Launcher {
 public:
  struct Launch {
    std::string path;
    std::vector<std::string> arguments;
    bool bundle;
  };

  bool isApplicationBundle(const std::string &) override {
    const std::lock_guard lock(mutex);
    return bundlesOpen;
  }

  // Folders named like bundles are not bundles from now on.
  void refuseBundles() {
    const std::lock_guard lock(mutex);
    bundlesOpen = false;
  }

  void openApplication(const std::string &bundlePath, const std::vector<std::string> &arguments,
                       OpenCompletion completion) override {
    const std::lock_guard lock(mutex);
    launches.push_back({bundlePath, arguments, true});
    pendingCompletions.push_back(std::move(completion));
  }

  platform::ProcessStart runProcess(const std::string &executablePath,
                                    const std::vector<std::string> &arguments) override {
    const std::lock_guard lock(mutex);
    launches.push_back({executablePath, arguments, false});
    return nextStart;
  }

  // Delivers the oldest held bundle completion, as the system would from its own queue.
  void completeOpen(std::optional<std::string> error) {
    OpenCompletion completion;
    {
      const std::lock_guard lock(mutex);
      completion = std::move(pendingCompletions.front());
      pendingCompletions.erase(pendingCompletions.begin());
    }
    completion(std::move(error));
  }

  void failNextStarts(std::string error) {
    const std::lock_guard lock(mutex);
    nextStart = {std::nullopt, std::move(error)};
  }

  std::vector<Launch> recorded() const {
    const std::lock_guard lock(mutex);
    return launches;
  }

 private:
  mutable std::mutex mutex;
  std::vector<Launch> launches;
  std::vector<OpenCompletion> pendingCompletions;
  platform::ProcessStart nextStart{4242, {}};
  bool bundlesOpen = true;
};

}  // namespace vigil::testing
