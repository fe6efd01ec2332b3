// vigil's diagnostic log: one timestamped line per call appended to panic-helper.log in the
// session's userDataPath, its values escaped and its floods bounded (LogLimiter); failures drop
// the line. The directory is created 0700 and the file 0600, and a symlink, FIFO or other
// non-regular file at the log's name is never written through.
#include "Directories.h"
#include "LogText.h"
#include "PanicHelper.h"
#include "WallClock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix_io/WriteAll.h"

namespace vigil {
namespace {

constexpr mode_t logDirectoryMode = 0700;
constexpr mode_t logFileMode = 0600;

// O_NONBLOCK: a FIFO without a reader fails at once instead of blocking the caller.
int openLogFile(const std::string &path) {
  const int fd = ::open(
      path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
      logFileMode);
  if (fd < 0) return -1;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return -1;
  }
  // A log of an earlier version may be wider; ours is this user's alone.
  if ((status.st_mode & 07777) != logFileMode && status.st_uid == ::geteuid()) {
    ::fchmod(fd, logFileMode);
  }
  return fd;
}

}  // namespace

void PanicHelper::log(std::string_view message) {
  const std::string stamp = std::to_string(wallClockMillisecondsNow()) + ' ';
  const std::string text = escapedForLog(message);

  const std::lock_guard lock(logLock);
  const auto admission = logLimiter.admit(text, LogLimiter::Clock::now());
  if (!admission.admitted) return;
  std::string lines;
  for (const std::string &report : admission.reports) lines += stamp + report + '\n';
  lines += stamp + text + '\n';

  if (!createDirectories(session.userDataPath, logDirectoryMode)) return;
  const int fd = openLogFile(session.userDataPath + "/panic-helper.log");
  if (fd < 0) return;
  // O_APPEND puts every write at the end even if another process appends too.
  posix_io::writeAll(fd, lines);
  ::close(fd);
}

}  // namespace vigil
