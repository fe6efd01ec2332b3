// SysaudioRelay::main: chooses the mode from the flags, answers the permission questions, or
// captures until the process is ended from outside or the stream fails.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "SCKAudioCapture.h"
#include "SysaudioRelay.h"
#include "WriteAll.h"

namespace {

bool hasFlag(const std::vector<std::string>& arguments, const std::string& flag) {
  return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

// Status lines go out in one write each, so a host reading standard error sees whole lines.
void writeStatusLine(const std::string& text) {
  const std::string line = text + "\n";
  writeAll(STDERR_FILENO, line.data(), line.size());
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
  if (hasFlag(arguments, "--check-permission")) {
    std::cout << checkPermission(platform) << "\n";
    return 0;
  }
  if (hasFlag(arguments, "--request-permission")) {
    std::cout << (requestPermission(platform) ? "granted" : "denied") << "\n";
    return 0;
  }
  return runCapture(platform);
}
