// The Unix-domain socket server, all of it on stateQueue over non-blocking descriptors: accepting,
// reading frames (a 4-byte big-endian length and a UTF-8 JSON payload), writing replies, and the
// rules that keep the one slot for the application. Connections that have not authenticated do
// not hold the slot: several may wait at once, the first good app.hello takes it, and the others
// wait (parked) until it ends. Each waiting connection has a deadline and a bounded number of
// frames; a client that does not read its replies is dropped after a bounded backlog.
#include "Endpoint.h"
#include "PanicHelper.h"

#include <utf8.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

namespace vigil {
namespace {

constexpr auto acceptRetryDelay = std::chrono::milliseconds(250);
// Accepted in one turn of the worker before other work gets its turn.
constexpr int acceptsPerTurn = 16;
// Payload bytes of an authenticated connection handled in one turn of the worker.
constexpr std::size_t bytesPerTurn = 65536;

std::string errnoText(int error) { return std::to_string(error); }

std::vector<std::uint8_t> encodeFrame(const std::string &payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::vector<std::uint8_t> frame{
      static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
      static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// Only the user that runs vigil may talk to it. Returns the peer's uid when it is another one.
std::optional<uid_t> foreignPeerUid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return static_cast<uid_t>(-1);
  }
  if (credentials.uid != ::geteuid()) return credentials.uid;
  return std::nullopt;
}

std::size_t costOf(const UnsentFrame &frame) { return frame.bytes->size() + queuedWorkOverhead; }

}  // namespace

bool PanicHelper::startSocketServer() {
  const EndpointClaim claim =
      claimEndpoint(session.endpoint, [this](std::string_view line) { log(line); });
  endpointLock = claim.lock;
  if (claim.servedByAnother) {
    log("socket endpoint served by another helper, exiting endpoint=" + session.endpoint);
    return false;
  }
  if (claim.listener < 0) return true;
  listener = claim.listener;
  try {
    listenerWatch = stateQueue->watch(
        listener, [this] { acceptPending(); }, [] {});
  } catch (const std::system_error &error) {
    log("socket listen failed errno=" + errnoText(error.code().value()));
    return true;
  }
  updateAccepting();
  return true;
}

bool PanicHelper::acceptingClients() const {
  return currentClient == 0 && connections.size() < maxWaitingClients && !acceptRetryPending;
}

void PanicHelper::updateAccepting() {
  if (listenerWatch) listenerWatch->watchReadable(acceptingClients());
}

void PanicHelper::acceptPending() {
  for (int turn = 0; turn < acceptsPerTurn; ++turn) {
    if (!acceptingClients()) {
      updateAccepting();
      return;
    }
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      log("socket accept failed errno=" + errnoText(errno));
      acceptRetryPending = true;
      updateAccepting();
      stateQueue->asyncAfter(acceptRetryDelay, [this] {
        acceptRetryPending = false;
        updateAccepting();
      });
      return;
    }
    if (const auto uid = foreignPeerUid(fd)) {
      log("socket client rejected uid=" + std::to_string(*uid));
      ::close(fd);
      continue;
    }
    acceptClient(fd);
  }
  // More may be waiting: the watch only wakes for new ones.
  stateQueue->async([this] { acceptPending(); });
}

std::int64_t PanicHelper::acceptClient(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::int64_t generation = ++clientGeneration;
  auto connection = std::make_unique<ClientConnection>(fd, generation, maxFrameLength,
                                                       panicPlatform.killer->identifyPeer(fd));
  try {
    connection->watch = stateQueue->watch(
        fd, [this, generation] { readFromClient(generation); },
        [this, generation] { writeToClient(generation); });
  } catch (const std::system_error &error) {
    log("socket client watch failed errno=" + errnoText(error.code().value()));
    return generation;
  }
  ClientConnection &accepted =
      *connections.emplace(generation, std::move(connection)).first->second;
  log("socket client connected generation=" + std::to_string(generation));
  log("socket client loop start generation=" + std::to_string(generation));
  if (currentClient != 0) {
    park(accepted);
  } else {
    armAuthenticationDeadline(accepted);
    accepted.watch->watchReadable(true);
  }
  return generation;
}

ClientConnection *PanicHelper::connectionOf(std::int64_t generation) const {
  const auto it = connections.find(generation);
  return it == connections.end() ? nullptr : it->second.get();
}

void PanicHelper::armAuthenticationDeadline(ClientConnection &connection) {
  const std::int64_t generation = connection.generation;
  const std::uint64_t number = ++connection.deadlineNumber;
  connection.cancelDeadline =
      stateQueue->asyncAfter(panicPlatform.authenticationDeadline, [this, generation, number] {
        const ClientConnection *waiting = connectionOf(generation);
        if (!waiting || waiting->authenticated || waiting->deadlineNumber != number) return;
        log("socket client not authenticated in time generation=" + std::to_string(generation));
        disconnectClient(generation);
      });
}

void PanicHelper::park(ClientConnection &connection) {
  connection.parked = true;
  // The running deadline goes; a new one starts when the connection is taken up again.
  endDeadline(connection);
  connection.watch->watchReadable(false);
  log("socket client waits while generation=" + std::to_string(currentClient) +
      " is connected generation=" + std::to_string(connection.generation));
}

void PanicHelper::endDeadline(ClientConnection &connection) {
  ++connection.deadlineNumber;
  if (connection.cancelDeadline) std::exchange(connection.cancelDeadline, {})();
}

void PanicHelper::parkWaitingClients() {
  for (auto &[generation, connection] : connections) {
    if (generation != currentClient && !connection->parked) park(*connection);
  }
}

void PanicHelper::resumeParkedClients() {
  for (auto &[generation, connection] : connections) {
    if (!connection->parked) continue;
    connection->parked = false;
    armAuthenticationDeadline(*connection);
    // Work held back while parked (an app.hello) runs before anything read later.
    for (platform::Task &held : connection->heldWork) stateQueue->async(std::move(held));
    connection->heldWork.clear();
    connection->watch->watchReadable(!connection->readingPaused);
  }
}

void PanicHelper::readFromClient(std::int64_t generation) {
  ClientConnection *connection = connectionOf(generation);
  if (!connection || connection->parked || connection->readingPaused) return;
  std::size_t handled = 0;
  for (;;) {
    const auto space = connection->reader.space();
    const auto received = ::read(connection->fd, space.data(), space.size());
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      log("socket read failed errno=" + errnoText(errno));
      disconnectClient(generation);
      return;
    }
    if (received == 0) {
      disconnectClient(generation);
      return;
    }
    switch (connection->reader.advance(static_cast<std::size_t>(received))) {
      case FrameReader::Step::needMore:
        continue;
      case FrameReader::Step::invalidLength:
        log("invalid frame length=" + std::to_string(connection->reader.length()));
        disconnectClient(generation);
        return;
      case FrameReader::Step::frame:
        handled += connection->reader.length();
        if (!takeFrame(*connection)) return;
        // Until its app.hello has been decided, one frame per turn: the next frame is counted
        // against the right state. Then a bounded share, so that timers and other connections
        // get their turn.
        if (connection->authenticated && handled < bytesPerTurn) continue;
        stateQueue->async([this, generation] { readFromClient(generation); });
        return;
    }
  }
}

bool PanicHelper::takeFrame(ClientConnection &connection) {
  const std::int64_t generation = connection.generation;
  const std::string_view payload = connection.reader.payload();
  if (!utf8::is_valid(payload.begin(), payload.end())) {
    disconnectClient(generation);
    return false;
  }
  if (!connection.authenticated &&
      ++connection.framesBeforeAuthentication > maxFramesBeforeAuthentication) {
    log("socket client dropped after messages before authentication count=" +
        std::to_string(maxFramesBeforeAuthentication) +
        " generation=" + std::to_string(generation));
    disconnectClient(generation);
    return false;
  }
  // What handle queues on stateQueue runs before this connection is read again (the queue is
  // serial); work it hands to the main thread counts in incomingBudget until taken there.
  handle(payload, generation);
  if (!incomingBudget.overLimit()) return true;
  connection.readingPaused = true;
  connection.watch->watchReadable(false);
  incomingBudget.whenBelowLimit([this, generation] {
    stateQueue->async([this, generation] {
      ClientConnection *paused = connectionOf(generation);
      if (!paused) return;
      paused->readingPaused = false;
      paused->watch->watchReadable(!paused->parked);
    });
  });
  return false;
}

void PanicHelper::writeToClient(std::int64_t generation) {
  if (ClientConnection *connection = connectionOf(generation)) flushUnsent(*connection);
}

void PanicHelper::flushUnsent(ClientConnection &connection) {
  while (!connection.unsent.empty()) {
    const auto &bytes = *connection.unsent.front().bytes;
    const auto written =
        ::send(connection.fd, bytes.data() + connection.unsentOffset,
               bytes.size() - connection.unsentOffset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written > 0) {
      connection.unsentOffset += static_cast<std::size_t>(written);
      if (connection.unsentOffset < bytes.size()) continue;
      UnsentFrame done = std::move(connection.unsent.front());
      connection.unsent.pop_front();
      connection.unsentOffset = 0;
      connection.unsentBytes -= costOf(done);
      if (done.completion) done.completion(true);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      connection.watch->watchWritable(true);
      return;
    }
    // The reading side notices the dead connection on its own.
    if (written < 0) log("socket write failed errno=" + errnoText(errno));
    failUnsent(connection);
    break;
  }
  connection.watch->watchWritable(false);
}

void PanicHelper::failUnsent(ClientConnection &connection) {
  auto failed = std::move(connection.unsent);
  connection.unsent.clear();
  connection.unsentOffset = 0;
  connection.unsentBytes = 0;
  for (UnsentFrame &frame : failed) {
    if (frame.completion) frame.completion(false);
  }
}

void PanicHelper::disconnectClient(std::int64_t generation) {
  const auto it = connections.find(generation);
  if (it == connections.end()) return;
  const std::unique_ptr<ClientConnection> connection = std::move(it->second);
  connections.erase(it);
  const bool wasCurrent = generation == currentClient;
  if (wasCurrent) {
    currentClient = 0;
    if (shutdownPending) {
      log("clearing pending shutdown after socket disconnect");
      shutdownPending = false;
      pendingShutdownId.reset();
    }
  }
  failUnsent(*connection);
  log("socket client disconnected generation=" + std::to_string(generation));
  if (wasCurrent) resumeParkedClients();
  updateAccepting();
}

void PanicHelper::send(const nlohmann::json &message, Completion completion) {
  std::string payload;
  try {
    payload = message.dump();
  } catch (const nlohmann::json::exception &) {
    if (completion) completion(false);
    return;
  }
  if (payload.size() > maxFrameLength) {
    log("socket frame too long length=" + std::to_string(payload.size()));
    if (completion) completion(false);
    return;
  }
  auto frame = std::make_shared<const std::vector<std::uint8_t>>(encodeFrame(payload));
  stateQueue->async([this, frame = std::move(frame), completion = std::move(completion)] {
    ClientConnection *client = connectionOf(currentClient);
    if (!client) {
      if (completion) completion(false);
      return;
    }
    UnsentFrame unsent{frame, completion};
    if (client->unsentBytes + costOf(unsent) > maxUnsentBytes) {
      log("socket client dropped unread backlog generation=" + std::to_string(currentClient));
      if (completion) completion(false);
      disconnectClient(currentClient);
      return;
    }
    client->unsentBytes += costOf(unsent);
    client->unsent.push_back(std::move(unsent));
    if (client->unsent.size() == 1) flushUnsent(*client);
  });
}

}  // namespace vigil
