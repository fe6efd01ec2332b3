// Blocking Unix-socket client with poll() for receive time-outs.
#include "FrameSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "MonotonicClock.h"

// Exchanges length-prefixed messages with a watchdog over a Unix stream socket. Connect retries
// until the peer accepts, SendPayload writes a four-byte length and the body, Receive reads one
// such message as JSON, and Expect repeats Receive until the wanted type comes. WriteAll and
// ReadAll carry on after short transfers and interrupted calls, since a stream may split a message
// anywhere. A failed write throws, while ReadAll returns false and Receive turns that into an
// exception.
void WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw std::runtime_error(std::string("socket write failed: ") + std::strerror(errno));
    p += n;
    size -= size_t(n);
  }
}

bool ReadAll(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

FrameSocket FrameSocket::Connect(const std::string& path, double timeoutMs) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Equality is refused too, because the copy below includes the terminating zero.
  if (path.size() >= sizeof addr.sun_path)
    throw std::runtime_error("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const double deadline = NowMs() + timeoutMs;
  while (true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return FrameSocket(fd);
    ::close(fd);
    // Checked after the attempt, so even a zero time-out tries once.
    if (NowMs() > deadline) throw std::runtime_error("cannot connect to " + path);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

FrameSocket::~FrameSocket() {
  if (fd_ >= 0) ::close(fd_);
}

void FrameSocket::SendPayload(std::string_view payload) {
  const uint32_t n = uint32_t(payload.size());
  // Big-endian: a length of 300 is sent as 0, 0, 1, 44.
  const unsigned char header[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  WriteAll(fd_, header, 4);
  WriteAll(fd_, payload.data(), payload.size());
}

std::optional<nlohmann::json> FrameSocket::Receive(double timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  // Bounds only the wait for the first bytes; the reads after it block until the message is
  // complete or the stream ends.
  if (::poll(&p, 1, int(timeoutMs)) <= 0) return std::nullopt;
  unsigned char header[4];
  if (!ReadAll(fd_, header, 4)) throw std::runtime_error("watchdog closed the connection");
  const uint32_t n = uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 |
                     uint32_t(header[2]) << 8 | uint32_t(header[3]);
  std::string payload(n, '\0');
  if (!ReadAll(fd_, payload.data(), n)) throw std::runtime_error("watchdog closed the connection");
  return nlohmann::json::parse(payload);
}

nlohmann::json FrameSocket::Expect(const std::string& type, double timeoutMs) {
  const double deadline = NowMs() + timeoutMs;
  while (NowMs() < deadline) {
    // Passes only the time left, so messages of other types, which are discarded, don't extend the
    // deadline.
    auto message = Receive(deadline - NowMs());
    if (message && message->value("type", "") == type) return *message;
  }
  throw std::runtime_error("no " + type + " within " + std::to_string(int(timeoutMs)) + " ms");
}
