// The options record of Capture and MicrophoneCapture, as read from JavaScript.
#pragma once

#include <cstdint>
#include <string>

namespace mac {

struct CaptureOptions {
  std::string deviceId;  // carried along; no engine consults it
  std::uint32_t bufferMillis = 20;
  std::uint32_t channels = 2;  // 1 asks for mono, anything else for the device's own count
};

}  // namespace mac
