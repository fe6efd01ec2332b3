// Whether the X server named by DISPLAY answers, found out without waiting for it: a connection
// and a set-up request on a non-blocking socket, whose answer the main loop watches for. A server
// that is not there fails at once; a stopped one never answers, and nothing waits on it.
#pragma once

#include <optional>
#include <string>

namespace vigil::platform {

// The display that DISPLAY names; none when it is unset or malformed.
struct DisplayAddress {
  // DISPLAY as given, for messages.
  std::string name;
  // The server listens on this machine's X11 sockets (abstract and /tmp/.X11-unix), which can be
  // probed; a server reached over TCP is taken as answering.
  bool local = false;
  int number = 0;
};

std::optional<DisplayAddress> displayFromEnvironment();

class X11DisplayProbe {
 public:
  explicit X11DisplayProbe(const DisplayAddress &display);
  ~X11DisplayProbe();
  X11DisplayProbe(const X11DisplayProbe &) = delete;
  X11DisplayProbe &operator=(const X11DisplayProbe &) = delete;

  // The socket to watch for the server's answer; -1 when nothing listens there (or for a display
  // that is not probed: see answered()).
  int descriptor() const { return fd_; }
  // True once the server has said anything, or closed the connection: it is running.
  bool answered() const;
  // Why nothing listens (an errno value), when descriptor() is -1.
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
  bool unprobed_ = false;
};

}  // namespace vigil::platform
