// vigil's diagnostic log: one timestamped line per call appended to panic-helper.log in the
// session's userDataPath; failures drop the line.
#include "Directories.h"
#include "PanicHelper.h"
#include "WallClock.h"

#include <fcntl.h>
#include <unistd.h>

#include "posix_io/WriteAll.h"

namespace vigil {
namespace {

constexpr mode_t defaultDirectoryMode = 0777;
constexpr mode_t defaultFileMode = 0666;

}  // namespace

void PanicHelper::log(std::string_view message) {
  std::string line = std::to_string(wallClockMillisecondsNow());
  line += ' ';
  line += message;
  line += '\n';

  const std::lock_guard lock(logLock);
  if (!createDirectories(session.userDataPath, defaultDirectoryMode)) {
    return;
  }
  const auto path = session.userDataPath + "/panic-helper.log";
  // O_APPEND puts every write at the end even if another process appends too.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, defaultFileMode);
  if (fd < 0) {
    return;
  }
  posix_io::writeAll(fd, line);
  ::close(fd);
}

}  // namespace vigil
