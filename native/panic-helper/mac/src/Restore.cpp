// The restore launch: relaunching the host application with its restore arguments, at most one
// attempt pending at a time, each numbered so that late news of an older one changes nothing.
#include "PanicHelper.h"

#include <filesystem>

namespace vigil {

void PanicHelper::beginRestoreLaunchLocked(const std::string &reason) {
  if (restoreLaunchPending) {
    log("launchRestore skipped because launch is already pending reason=" + reason);
    return;
  }
  restoreLaunchPending = true;
  const std::int64_t sequence = ++restoreLaunchSequence;
  log("launchRestore queued reason=" + reason + " sequence=" + std::to_string(sequence));
  dispatcher.asyncMain([this, sequence] { performRestoreLaunch(sequence); });
  stateQueue->asyncAfter(panicPlatform.restoreLaunchTimeout, [this, sequence] {
    if (!restoreLaunchPending || restoreLaunchSequence != sequence) return;
    log("launchRestore pending timeout reset sequence=" + std::to_string(sequence));
    restoreLaunchPending = false;
  });
}

void PanicHelper::performRestoreLaunch(std::int64_t sequence) {
  const std::string number = std::to_string(sequence);
  log("launchRestore begin sequence=" + number);

  auto bundle = mainAppBundleURL();
  if (bundle && !panicPlatform.launcher->isApplicationBundle(*bundle)) {
    log("launchRestore not a bundle appURL=" + *bundle + ", running appPath sequence=" + number);
    bundle.reset();
  }
  if (bundle) {
    panicPlatform.launcher->openApplication(
        *bundle, session.restoreArgs,
        [this, sequence, number, bundlePath = *bundle](std::optional<std::string> error) {
          if (error) {
            log("launchRestore openApplication failed sequence=" + number + " error=" + *error);
            clearRestoreLaunchPending(sequence);
            return;
          }
          log("launchRestore openApplication success sequence=" + number + " appURL=" + bundlePath);
        });
    return;
  }

  // The process is not kept or waited for; the pending flag waits for its app.hello instead.
  const platform::ProcessStart start =
      panicPlatform.launcher->runProcess(session.appPath, session.restoreArgs);
  if (start.pid) {
    log("launchRestore Process.run success sequence=" + number +
        " pid=" + std::to_string(*start.pid));
    return;
  }
  log("launchRestore Process.run failed sequence=" + number + " error=" + start.error);
  clearRestoreLaunchPending(sequence);
}

// The nearest enclosing directory whose name ends in ".app" (case-sensitive); no file is touched.
std::optional<std::string> PanicHelper::mainAppBundleURL() const {
  std::error_code noCurrentDirectory;
  std::filesystem::path url =
      std::filesystem::absolute(session.appPath, noCurrentDirectory).lexically_normal();
  if (!url.has_filename()) url = url.parent_path();
  while (!url.empty() && url != url.root_path()) {
    if (url.extension() == ".app") return url.string();
    url = url.parent_path();
  }
  return std::nullopt;
}

void PanicHelper::clearRestoreLaunchPending(std::int64_t sequence) {
  stateQueue->async([this, sequence] {
    if (restoreLaunchSequence == sequence) restoreLaunchPending = false;
  });
}

}  // namespace vigil
