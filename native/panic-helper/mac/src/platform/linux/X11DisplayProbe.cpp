// The X11 connection set-up request sent by hand (X Window System Protocol, "Connection Setup"):
// byte order, protocol version 11.0, no authorization; any byte back shows the server runs. See
// xcb_parse_display(3) for the DISPLAY syntax, unix(7) for abstract socket addresses.
#include "platform/linux/X11DisplayProbe.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <xcb/xcb.h>

namespace vigil::platform {
namespace {

// 'l': little-endian; then the major and minor version and two empty authorization fields.
constexpr std::array<unsigned char, 12> kSetupRequest{'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// A socket connected to the local display's socket, abstract name first as Xlib does; -1 with
// errno set when no server listens.
int connectLocal(int number) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  for (const bool abstract : {true, false}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0) return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return -1;
}

}  // namespace

std::optional<DisplayAddress> displayFromEnvironment() {
  const char *name = std::getenv("DISPLAY");
  if (!name || !*name) return std::nullopt;
  char *host = nullptr;
  int number = 0;
  if (!xcb_parse_display(name, &host, &number, nullptr)) return std::nullopt;
  const std::string hostName = host ? host : "";
  std::free(host);
  return DisplayAddress{name, hostName.empty() || hostName == "unix", number};
}

X11DisplayProbe::X11DisplayProbe(const DisplayAddress &display) {
  if (!display.local) {
    unprobed_ = true;
    return;
  }
  // A Unix socket connects, or fails, at once; so does a request this small fit its buffer.
  fd_ = connectLocal(display.number);
  if (fd_ < 0 || ::send(fd_, kSetupRequest.data(), kSetupRequest.size(), MSG_NOSIGNAL) !=
                     static_cast<ssize_t>(kSetupRequest.size())) {
    error_ = errno;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
}

X11DisplayProbe::~X11DisplayProbe() {
  if (fd_ >= 0) ::close(fd_);
}

bool X11DisplayProbe::answered() const {
  if (unprobed_) return true;
  if (fd_ < 0) return false;
  char byte = 0;
  const auto got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

}  // namespace vigil::platform
