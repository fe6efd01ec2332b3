// The endpoint claim: see Endpoint.h, and flock(2) and unix(7).
#include "Endpoint.h"

#include "Directories.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <optional>

namespace vigil {
namespace {

constexpr mode_t socketDirectoryMode = 0700;
constexpr mode_t lockFileMode = 0600;
// Applied around bind so that the socket file never exists with wider permissions than 0600.
constexpr mode_t socketCreationMask = 0177;

std::string errnoText(int error) { return std::to_string(error); }

std::string parentDirectory(const std::string &path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

// The address, or the failure's log line: a path that does not fit, an empty path or one with a
// NUL would bind an abstract name (which file permissions cannot guard) or a shorter path.
std::optional<sockaddr_un> addressOf(const std::string &endpoint, std::string &failure) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (endpoint.size() + 1 > sizeof address.sun_path) {
    failure = "socket bind failed path too long";
  } else if (endpoint.empty()) {
    failure = "socket bind failed errno=" + errnoText(ENOENT);
  } else if (endpoint.find('\0') != std::string::npos) {
    failure = "socket bind failed errno=" + errnoText(EINVAL);
  } else {
    std::memcpy(address.sun_path, endpoint.c_str(), endpoint.size() + 1);
    return address;
  }
  return std::nullopt;
}

// Whether a listener answers at the address: a connection, or a full backlog, says so.
// ECONNREFUSED says that the socket was left by a process that has gone.
int probe(const sockaddr_un &address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  const int result =
      ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

class Claim {
 public:
  Claim(const std::string &path, const std::function<void(std::string_view)> &logLine)
      : endpoint(path), log(logLine) {}

  EndpointClaim take() {
    std::string failure;
    const auto address = addressOf(endpoint, failure);
    if (!address) return fail(failure);
    if (const auto directory = parentDirectory(endpoint); !directory.empty()) {
      createDirectories(directory, socketDirectoryMode);
    }
    if (!lock()) return result;
    if (!clearStaleSocket(*address)) return result;
    return bindAndListen(*address);
  }

 private:
  EndpointClaim fail(const std::string &line) {
    log(line);
    if (result.listener >= 0) ::close(result.listener);
    result.listener = -1;
    return result;
  }

  // Serialises vigils started on the same endpoint at the same moment, so that a stale socket is
  // removed by one of them only. The file stays: removing it would open that race again.
  bool lock() {
    const std::string path = endpoint + ".lock";
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, lockFileMode);
    if (fd < 0) {
      log("socket lock failed errno=" + errnoText(errno));
      return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) {
        result.servedByAnother = true;
        return false;
      }
      log("socket lock failed errno=" + errnoText(error));
      return true;
    }
    result.lock = fd;
    return true;
  }

  // Only a socket that nobody answers on is what an earlier run left; anything else stays.
  bool clearStaleSocket(const sockaddr_un &address) {
    struct stat status {};
    if (::lstat(endpoint.c_str(), &status) != 0) return true;
    if (!S_ISSOCK(status.st_mode)) {
      fail("socket bind failed endpoint is not a socket errno=" + errnoText(EEXIST));
      return false;
    }
    const int answer = probe(address);
    if (answer == 0 || answer == EAGAIN) {
      result.servedByAnother = true;
      return false;
    }
    if (answer != ECONNREFUSED && answer != ENOENT) {
      fail("socket probe failed errno=" + errnoText(answer));
      return false;
    }
    ::unlink(endpoint.c_str());
    return true;
  }

  EndpointClaim bindAndListen(const sockaddr_un &address) {
    result.listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (result.listener < 0) return fail("socket create failed errno=" + errnoText(errno));
    const mode_t previousMask = ::umask(socketCreationMask);
    const bool bound =
        ::bind(result.listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    const int bindError = errno;
    ::umask(previousMask);
    if (!bound) return fail("socket bind failed errno=" + errnoText(bindError));
    ::chmod(endpoint.c_str(), 0600);
    log("socket bound endpoint=" + endpoint);
    if (::listen(result.listener, 1) != 0) {
      const int listenError = errno;
      ::unlink(endpoint.c_str());
      return fail("socket listen failed errno=" + errnoText(listenError));
    }
    log("socket listening");
    return result;
  }

  const std::string &endpoint;
  const std::function<void(std::string_view)> &log;
  EndpointClaim result;
};

}  // namespace

EndpointClaim claimEndpoint(const std::string &endpoint,
                            const std::function<void(std::string_view)> &log) {
  return Claim(endpoint, log).take();
}

}  // namespace vigil
