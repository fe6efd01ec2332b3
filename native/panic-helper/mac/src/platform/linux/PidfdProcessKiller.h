// Process killer over a pidfd (pidfd_open / pidfd_send_signal), with kill(2) as the fallback
// where a pidfd cannot be had.
#pragma once

#include "platform/ProcessKiller.h"

namespace vigil::platform {

class PidfdProcessKiller final : public ProcessKiller {
 public:
  std::shared_ptr<CapturedProcess> capture(std::int32_t pid) override;
  // Walks the parent links in /proc; never true for pid 1 or vigil itself, which a relaunched
  // application descends from.
  bool isSelfOrAncestor(std::int32_t pid, std::int32_t peer) override;
};

}  // namespace vigil::platform
