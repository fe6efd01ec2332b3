// Whether the process may tap system audio: a short-lived private process tap, made and destroyed.
// A refusal is told in the platform's own words when it gives them (the sound server's on Linux),
// else as the Core Audio status.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ProcessTapProbe.h"

namespace mac {

inline constexpr std::int32_t kPermissionDeniedStatus = 0x21686F67;  // '!hog'
inline constexpr const char* kProbeTapName = "Wrenfield System Audio Access Probe";
inline constexpr const char* kProcessTapsUnsupportedMessage =
    "Core Audio process taps require macOS 14.2 or later";

struct SystemAudioProbeResult {
  enum class Outcome : std::uint8_t { Unsupported, TapCreated, TapRefused };
  Outcome outcome = Outcome::Unsupported;
  std::int32_t status = 0;
  std::string statusCode;  // set for a created or refused tap
  bool permissionDenied = false;
  std::string message;  // set when unsupported or refused
};

SystemAudioProbeResult ProbeSystemAudio(ProcessTapProbe& taps);

}  // namespace mac
