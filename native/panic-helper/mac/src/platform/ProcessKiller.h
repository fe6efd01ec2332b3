// Forced termination of the host application. The process is captured when the panic request is
// made, so that the later kill reaches that process and never one that reused its pid.
#pragma once

#include <cstdint>
#include <memory>

namespace vigil::platform {

class CapturedProcess {
 public:
  virtual ~CapturedProcess() = default;
  // SIGKILL; a process that has already gone is not an error.
  virtual void kill() = 0;
};

class ProcessKiller {
 public:
  virtual ~ProcessKiller() = default;
  virtual std::shared_ptr<CapturedProcess> capture(std::int32_t pid) = 0;
  // Whether pid is the process `peer` or one that `peer` descends from: a client's word names a
  // process to kill, the kernel's credentials say which process the client really is.
  virtual bool isSelfOrAncestor(std::int32_t pid, std::int32_t peer) = 0;
};

}  // namespace vigil::platform
