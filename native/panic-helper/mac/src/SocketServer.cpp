// The Unix-domain socket server: one client at a time, numbered by generation, with an
// authentication deadline; frames of a 4-byte big-endian length and a UTF-8 JSON payload in both
// directions; the send path through stateQueue and sendQueue with a bounded backlog per client.
#include "Directories.h"
#include "PanicHelper.h"

#include <utf8.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

namespace vigil {
namespace {

constexpr auto acceptRetryDelay = std::chrono::milliseconds(250);
constexpr mode_t socketDirectoryMode = 0700;
// Applied around bind so that the socket file never exists with wider permissions than 0600.
constexpr mode_t socketCreationMask = 0177;

std::string errnoText(int error) { return std::to_string(error); }

std::string parentDirectory(const std::string &path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

std::uint32_t decodeLength(const std::vector<std::uint8_t> &header) {
  return (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
         (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
}

std::vector<std::uint8_t> encodeFrame(const std::string &payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::vector<std::uint8_t> frame{
      static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
      static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// The peer's credentials as the kernel recorded them at connect; none when they cannot be read.
std::optional<ucred> peerCredentials(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return std::nullopt;
  }
  return credentials;
}

// Only the user that runs vigil may talk to it. Returns the peer's uid when it is another one.
std::optional<uid_t> foreignPeerUid(int fd) {
  const auto credentials = peerCredentials(fd);
  if (!credentials) {
    return static_cast<uid_t>(-1);
  }
  if (credentials->uid != ::geteuid()) {
    return credentials->uid;
  }
  return std::nullopt;
}

// Only a socket can be what an earlier run left at the endpoint; anything else is somebody's file.
// Gives the error that stops the bind, or 0 when the path is free (again).
int clearStaleSocket(const std::string &endpoint) {
  struct stat status {};
  if (::lstat(endpoint.c_str(), &status) != 0) {
    return 0;
  }
  if (!S_ISSOCK(status.st_mode)) {
    return EEXIST;
  }
  ::unlink(endpoint.c_str());
  return 0;
}

}  // namespace

void PanicHelper::runSocketServer() {
  const auto &endpoint = session.endpoint;
  if (const auto directory = parentDirectory(endpoint); !directory.empty()) {
    createDirectories(directory, socketDirectoryMode);
  }

  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    log("socket create failed errno=" + errnoText(errno));
    return;
  }
  // Before the bind nothing at the endpoint is ours, so only a bound socket is removed again.
  bool bound = false;
  const auto giveUp = [&](const std::string &message) {
    log(message);
    ::close(listener);
    if (bound) {
      ::unlink(endpoint.c_str());
    }
  };

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (endpoint.size() + 1 > sizeof address.sun_path) {
    giveUp("socket bind failed path too long");
    return;
  }
  // An empty path or an embedded NUL would bind an abstract name, which file permissions cannot
  // guard, or a shorter path than the session names.
  if (endpoint.empty()) {
    giveUp("socket bind failed errno=" + errnoText(ENOENT));
    return;
  }
  if (endpoint.find('\0') != std::string::npos) {
    giveUp("socket bind failed errno=" + errnoText(EINVAL));
    return;
  }
  std::memcpy(address.sun_path, endpoint.c_str(), endpoint.size() + 1);
  if (const int error = clearStaleSocket(endpoint); error != 0) {
    giveUp("socket bind failed endpoint is not a socket errno=" + errnoText(error));
    return;
  }

  const mode_t previousMask = ::umask(socketCreationMask);
  bound = ::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
  const int bindError = errno;
  ::umask(previousMask);
  if (!bound) {
    giveUp("socket bind failed errno=" + errnoText(bindError));
    return;
  }
  ::chmod(endpoint.c_str(), 0600);
  log("socket bound endpoint=" + endpoint);

  if (::listen(listener, 1) != 0) {
    giveUp("socket listen failed errno=" + errnoText(errno));
    return;
  }
  log("socket listening");

  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) {
        continue;
      }
      log("socket accept failed errno=" + errnoText(errno));
      std::this_thread::sleep_for(acceptRetryDelay);
      continue;
    }
    if (const auto uid = foreignPeerUid(fd)) {
      log("socket client rejected uid=" + std::to_string(*uid));
      ::close(fd);
      continue;
    }
    setNoSigpipe(fd);
    const auto generation = acceptClient(fd);
    readClientLoop(fd, generation);
    disconnectClient(fd, generation);
    ::close(fd);
  }
}

void PanicHelper::setNoSigpipe(int fd) {
#ifdef SO_NOSIGPIPE
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#else
  // Without the socket option every write passes MSG_NOSIGNAL instead (writeExact).
  static_cast<void>(fd);
#endif
}

std::int64_t PanicHelper::acceptClient(int fd) {
  const auto credentials = fd >= 0 ? peerCredentials(fd) : std::nullopt;
  std::int64_t generation = 0;
  stateQueue->sync([&] {
    ++clientGeneration;
    clientFd = fd;
    authenticated = false;
    appPid = 0;
    peerPid = credentials ? credentials->pid : 0;
    shutdownPending = false;
    pendingShutdownId.reset();
    generation = clientGeneration;
    outbox = std::make_shared<ClientOutbox>(fd, generation);
  });
  log("socket client connected generation=" + std::to_string(generation));
  armAuthenticationDeadline(generation);
  return generation;
}

void PanicHelper::armAuthenticationDeadline(std::int64_t generation) {
  try {
    stateQueue->asyncAfter(panicPlatform.authenticationDeadline, [this, generation] {
      if (generation != clientGeneration || clientFd < 0 || authenticated) {
        return;
      }
      log("socket client not authenticated in time generation=" + std::to_string(generation));
      dropClient(*outbox);
    });
  } catch (const std::system_error &error) {
    // A timer needs descriptors of its own; without one the connection cannot be bounded.
    log("socket client deadline failed errno=" + errnoText(error.code().value()));
    stateQueue->async([this, generation] {
      if (generation == clientGeneration && outbox) {
        dropClient(*outbox);
      }
    });
  }
}

void PanicHelper::dropClient(ClientOutbox &connection) {
  if (!connection.dropped.exchange(true)) {
    ::shutdown(connection.fd, SHUT_RDWR);
  }
}

void PanicHelper::readClientLoop(int fd, std::int64_t generation) {
  log("socket client loop start generation=" + std::to_string(generation));
  for (;;) {
    incomingBudget.waitUntilBelowLimit();
    const auto header = readExact(fd, 4);
    if (!header) {
      return;
    }
    const auto length = decodeLength(*header);
    if (length == 0 || length > maxFrameLength) {
      log("invalid frame length=" + std::to_string(length));
      return;
    }
    const auto payload = readExact(fd, length);
    if (!payload || !utf8::is_valid(payload->begin(), payload->end())) {
      return;
    }
    // The claim ends when the work that handle queued on stateQueue has run: the queue is serial.
    auto claim = incomingBudget.claim(length + queuedWorkOverhead);
    handle(std::string_view(reinterpret_cast<const char *>(payload->data()), payload->size()),
           generation);
    stateQueue->async([claim = std::move(claim)] {});
  }
}

void PanicHelper::disconnectClient(int fd, std::int64_t generation) {
  stateQueue->sync([&] {
    if (clientFd != fd || clientGeneration != generation) {
      return;
    }
    clientFd = -1;
    authenticated = false;
    appPid = 0;
    peerPid = 0;
    outbox.reset();
    if (shutdownPending) {
      log("clearing pending shutdown after socket disconnect");
      shutdownPending = false;
      pendingShutdownId.reset();
    }
  });
  // Sends queued before still write to fd: ending the connection makes a blocked one fail at once,
  // and waiting for them lets the caller close fd without a later write reaching its next owner.
  if (fd >= 0) {
    ::shutdown(fd, SHUT_RDWR);
  }
  sendQueue->sync([] {});
  log("socket client disconnected generation=" + std::to_string(generation));
}

std::optional<std::vector<std::uint8_t>> PanicHelper::readExact(int fd, std::size_t count) {
  std::vector<std::uint8_t> buffer(count);
  std::size_t offset = 0;
  while (offset < count) {
    const auto received = ::read(fd, buffer.data() + offset, count - offset);
    if (received > 0) {
      offset += static_cast<std::size_t>(received);
    } else if (received == 0) {
      return std::nullopt;
    } else if (errno != EINTR) {
      log("socket read failed errno=" + errnoText(errno));
      return std::nullopt;
    }
  }
  return buffer;
}

void PanicHelper::send(const nlohmann::json &message, Completion completion) {
  std::string payload;
  try {
    payload = message.dump();
  } catch (const nlohmann::json::exception &) {
    if (completion) {
      completion(false);
    }
    return;
  }
  if (payload.size() > maxFrameLength) {
    log("socket frame too long length=" + std::to_string(payload.size()));
    if (completion) {
      completion(false);
    }
    return;
  }
  auto frame = std::make_shared<const std::vector<std::uint8_t>>(encodeFrame(payload));
  stateQueue->async([this, frame, completion = std::move(completion)] {
    const auto finish = [&completion](bool written) {
      if (completion) {
        completion(written);
      }
    };
    if (clientFd < 0 || !outbox) {
      finish(false);
      return;
    }
    const std::size_t cost = frame->size() + queuedWorkOverhead;
    if (outbox->unsentBytes.fetch_add(cost) + cost > maxUnsentBytes) {
      outbox->unsentBytes.fetch_sub(cost);
      if (!outbox->dropped) {
        log("socket client dropped unread backlog generation=" +
            std::to_string(outbox->generation));
      }
      dropClient(*outbox);
      finish(false);
      return;
    }
    sendQueue->async([this, target = outbox, frame, cost, completion] {
      const bool written = writeExact(target->fd, *frame);
      target->unsentBytes.fetch_sub(cost);
      if (completion) {
        completion(written);
      }
    });
  });
}

bool PanicHelper::writeExact(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const auto written = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (written > 0) {
      data = data.subspan(static_cast<std::size_t>(written));
    } else if (written == 0) {
      return false;
    } else if (errno != EINTR) {
      log("socket write failed errno=" + errnoText(errno));
      return false;
    }
  }
  return true;
}

}  // namespace vigil
