// The relay's platform on Linux: no screen-capture permission exists, so both questions are
// answered with yes; the audio stream records the default sink's monitor over PulseAudio.
#pragma once

#include "platform/RelayPlatform.h"

namespace sysaudio_relay {

class LinuxRelayPlatform : public RelayPlatform {
 public:
  bool preflightScreenCaptureAccess() override { return true; }
  bool requestScreenCaptureAccess() override { return true; }
  std::unique_ptr<AudioStreamPlatform> makeAudioStream() override;
};

}  // namespace sysaudio_relay
