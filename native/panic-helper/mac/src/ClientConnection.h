// One accepted connection: its descriptor (closed with it), its generation, the peer process as
// the kernel named it, the frames being read and the frames not yet written, and where it stands
// in authentication. Lives on stateQueue, in PanicHelper's table of connections.
#pragma once

#include "FrameReader.h"
#include "platform/Dispatch.h"
#include "platform/ProcessKiller.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace vigil {

struct UnsentFrame {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::function<void(bool)> completion;
};

struct ClientConnection {
  ClientConnection(int descriptor, std::int64_t connectionGeneration, std::uint32_t maxFrameLength,
                   std::shared_ptr<platform::PeerProcess> peerProcess)
      : fd(descriptor),
        generation(connectionGeneration),
        peer(std::move(peerProcess)),
        reader(maxFrameLength) {}
  // The watch goes before the descriptor it watches; a pending deadline goes too.
  ~ClientConnection() {
    if (cancelDeadline) cancelDeadline();
    watch.reset();
    ::close(fd);
  }
  ClientConnection(const ClientConnection &) = delete;
  ClientConnection &operator=(const ClientConnection &) = delete;

  const int fd;
  const std::int64_t generation;
  const std::shared_ptr<platform::PeerProcess> peer;
  std::unique_ptr<platform::QueueWatch> watch;
  FrameReader reader;

  // Set on an accepted app.hello; never cleared while the connection lasts.
  bool authenticated = false;
  std::int32_t appPid = 0;
  // What a forced kill may reach for this connection: appPid's process, captured at app.hello.
  platform::KillTarget killTarget;
  // Frames read while not authenticated; past a bound the connection is dropped.
  std::size_t framesBeforeAuthentication = 0;
  // Held back while another connection is authenticated: not read, no deadline running.
  bool parked = false;
  // Work that arrived for it while parked (an app.hello read just before), run when taken up.
  std::vector<platform::Task> heldWork;
  // Reading waits for queued work to drain (IncomingBudget).
  bool readingPaused = false;
  // Bumped whenever a deadline is armed, so that an older one finds itself stale.
  std::uint64_t deadlineNumber = 0;
  // The running authentication deadline, called off once it no longer applies.
  platform::CancelTask cancelDeadline;

  std::deque<UnsentFrame> unsent;
  std::size_t unsentOffset = 0;
  std::size_t unsentBytes = 0;
};

}  // namespace vigil
