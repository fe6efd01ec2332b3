// The relay's entry type: command-line modes, the permission answers and the record writer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/RelayPlatform.h"

namespace sysaudio_relay {

struct SysaudioRelay {
  // Runs the mode chosen by the flags anywhere in arguments (the program path included) and
  // gives the exit status. Capture mode returns only on failure.
  static int main(const std::vector<std::string>& arguments, RelayPlatform& platform);

  static std::string checkPermission(RelayPlatform& platform);
  static bool requestPermission(RelayPlatform& platform);

  // One record on standard output: length prefix, 32-byte header, payload, in one writev when
  // the output takes it at once, else from a backlog of a few seconds whose oldest records
  // go first when it is full. Arguments that the record cannot represent write nothing. Ends
  // the process (status 1) once standard output is gone (EPIPE, EBADF).
  static void writeFrame(std::span<const uint8_t> data, int64_t sampleRate, int64_t channels,
                         int64_t formatTag, uint64_t timestampNs);
};

}  // namespace sysaudio_relay
