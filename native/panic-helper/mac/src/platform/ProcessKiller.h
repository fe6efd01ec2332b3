// Forced termination of the host application. The connected process is identified by the kernel
// when its connection is accepted; the process that app.hello names is checked against it and
// captured then, so that a later kill reaches that process and never one that reused its pid.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vigil::platform {

class CapturedProcess {
 public:
  virtual ~CapturedProcess() = default;
  // SIGKILL; a process that has already gone is not an error.
  virtual void kill() = 0;
};

// The process at the other end of a connection, as it was when it connected.
class PeerProcess {
 public:
  virtual ~PeerProcess() = default;
  virtual std::int32_t pid() const = 0;
};

// A process that may be killed, or why none may: `refusal` reads as the end of a sentence that
// starts with the pid ("is pid 1", "leads a session").
struct KillTarget {
  std::shared_ptr<CapturedProcess> process;
  std::string refusal;
};

class ProcessKiller {
 public:
  virtual ~ProcessKiller() = default;
  // None when the kernel cannot say who is connected.
  virtual std::shared_ptr<PeerProcess> identifyPeer(int socketFd) = 0;
  // The process `pid` captured for a kill when the rules allow it for this peer: pid is the peer
  // itself, or a process the peer descends from that is not vigil or one of vigil's own
  // ancestors, not pid 1 and not a session leader.
  virtual KillTarget target(std::int32_t pid, const PeerProcess *peer) = 0;
};

}  // namespace vigil::platform
