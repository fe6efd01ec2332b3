// Claiming the socket path of the session for this vigil: the directory (0700), a lock beside the
// socket that one vigil holds for its life, a probe of any socket already there (replaced only when
// nothing answers), then bind (0600) and listen.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vigil {

struct EndpointClaim {
  // Listening and non-blocking, or -1 when the endpoint cannot be had.
  int listener = -1;
  // Held (flock) while vigil runs; -1 when no lock could be taken.
  int lock = -1;
  // Another helper serves this endpoint: it is left alone, and this vigil must not run.
  bool servedByAnother = false;
};

// Every step that fails or matters is logged through `log` with the socket server's lines.
EndpointClaim claimEndpoint(const std::string &endpoint,
                            const std::function<void(std::string_view)> &log);

}  // namespace vigil
