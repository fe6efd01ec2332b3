// SysaudioRelay::main: chooses the mode from the flags, answers the permission questions, or
// captures until the process is ended from outside or the stream fails.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "SCKAudioCapture.h"
#include "StatusLine.h"
#include "SysaudioRelay.h"
#include "posix_io/WriteAll.h"

namespace sysaudio_relay {

namespace {

bool hasFlag(const std::vector<std::string>& arguments, const std::string& flag) {
  return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

// The exit status of a permission mode: 1 when the answer could not be written.
int answer(const std::string& text) {
  return posix_io::writeAll(STDOUT_FILENO, text + "\n") == 0 ? 0 : 1;
}

// Sleeps for 2^64 - 1 nanoseconds; false with errno set if the sleep fails.
bool waitForever() {
  timespec remaining{18446744073, 709551615};
  while (nanosleep(&remaining, &remaining) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

int runCapture(RelayPlatform& platform) {
  // A closed standard output would be taken by the next descriptor that the capture opens,
  // and the records would go into that.
  if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) {
    writeStatusLine(std::string("FAILED: ") + std::strerror(errno));
    return 1;
  }
  auto capture = std::make_unique<SCKAudioCapture>(platform.makeAudioStream());
  capture->onAudioData = &SysaudioRelay::writeFrame;
  capture->onError = [](const std::string& description) {
    writeStatusLine("ERROR: " + description);
    std::_Exit(1);
  };
  if (auto error = capture->start()) {
    writeStatusLine("FAILED: " + error->description);
    return 1;
  }
  writeStatusLine("STARTED");
  if (!waitForever()) {
    writeStatusLine(std::string("FAILED: ") + std::strerror(errno));
    std::_Exit(1);  // the capture is still delivering; end without tearing it down under it
  }
  return 0;
}

}  // namespace

std::string SysaudioRelay::checkPermission(RelayPlatform& platform) {
  return platform.preflightScreenCaptureAccess() ? "granted" : "not-determined";
}

bool SysaudioRelay::requestPermission(RelayPlatform& platform) {
  return platform.requestScreenCaptureAccess();
}

int SysaudioRelay::main(const std::vector<std::string>& arguments, RelayPlatform& platform) {
  if (hasFlag(arguments, "--check-permission")) return answer(checkPermission(platform));
  if (hasFlag(arguments, "--request-permission")) {
    return answer(requestPermission(platform) ? "granted" : "denied");
  }
  return runCapture(platform);
}

}  // namespace sysaudio_relay
