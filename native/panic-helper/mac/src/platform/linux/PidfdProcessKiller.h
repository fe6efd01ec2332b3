// Process killer over a pidfd (pidfd_open / pidfd_send_signal), with kill(2) as the fallback
// where a pidfd cannot be had.
#pragma once

#include "platform/ProcessKiller.h"

namespace vigil::platform {

class PidfdProcessKiller final : public ProcessKiller {
 public:
  std::shared_ptr<CapturedProcess> capture(std::int32_t pid) override;
};

}  // namespace vigil::platform
