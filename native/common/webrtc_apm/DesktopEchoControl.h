// The echo canceller (AEC3) of the library built from third_party/, configured whole by us: its
// desktop configuration and the factory that hands it to the processing instance.
#pragma once

#include <memory>

#include "api/audio/echo_canceller3_config.h"
#include "api/audio/echo_control.h"

namespace mossgate {

// Every tuning choice of the echo canceller, in one place.
webrtc::EchoCanceller3Config DesktopAec3Config();

// Makes each processing instance's echo canceller from DesktopAec3Config().
std::unique_ptr<webrtc::EchoControlFactory> MakeDesktopEchoControlFactory();

}  // namespace mossgate
