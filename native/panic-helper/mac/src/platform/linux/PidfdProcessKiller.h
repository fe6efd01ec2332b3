// Process identity and killing over pidfds: the peer of a connection from SO_PEERPIDFD (or
// pidfd_open of its SO_PEERCRED pid on kernels before 6.5), targets captured with pidfd_open and
// killed with pidfd_send_signal, the kill rules checked on the parent links in /proc.
#pragma once

#include "platform/ProcessKiller.h"

namespace vigil::platform {

class PidfdProcessKiller final : public ProcessKiller {
 public:
  std::shared_ptr<PeerProcess> identifyPeer(int socketFd) override;
  KillTarget target(std::int32_t pid, const PeerProcess *peer) override;
};

}  // namespace vigil::platform
