// Seam: the microphone authorization that both capture engines need before they tap audio.
// Status mirrors the platform's values; RequestAccess blocks until the user has answered.
#pragma once

#include <cstdint>

namespace mac {

enum class AuthorizationStatus : std::uint8_t {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  Authorized = 3,
};

class MicrophoneAuthorization {
 public:
  virtual ~MicrophoneAuthorization() = default;
  virtual AuthorizationStatus Status() = 0;
  // Asks the user and waits, without a time-out, for the answer; true when access was granted.
  virtual bool RequestAccess() = 0;
};

}  // namespace mac
