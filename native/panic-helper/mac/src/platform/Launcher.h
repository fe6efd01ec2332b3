// Starts the host application again: either by opening its application bundle or by running its
// executable as a process. Neither route brings anything to the front.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vigil::platform {

// The outcome of starting a process: its pid, or the system's description of the failure.
struct ProcessStart {
  std::optional<std::int32_t> pid;
  std::string error;
};

class Launcher {
 public:
  // Called once, later, on a thread of the launcher's choosing; an error text or none.
  using OpenCompletion = std::function<void(std::optional<std::string> error)>;

  virtual ~Launcher() = default;

  // Whether the directory is an application bundle this system can open, rather than a folder
  // that only has a bundle's name.
  virtual bool isApplicationBundle(const std::string &bundlePath) = 0;

  virtual void openApplication(const std::string &bundlePath,
                               const std::vector<std::string> &arguments,
                               OpenCompletion completion) = 0;

  // The process is not waited for by the caller; the launcher keeps no zombie behind.
  virtual ProcessStart runProcess(const std::string &executablePath,
                                  const std::vector<std::string> &arguments) = 0;
};

}  // namespace vigil::platform
