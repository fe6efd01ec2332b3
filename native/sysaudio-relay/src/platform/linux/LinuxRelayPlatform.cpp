// LinuxRelayPlatform: hands out PulseAudio monitor streams.
#include "platform/linux/LinuxRelayPlatform.h"

#include "platform/linux/PulseMonitorStream.h"

namespace sysaudio_relay {

std::unique_ptr<AudioStreamPlatform> LinuxRelayPlatform::makeAudioStream() {
  return std::make_unique<PulseMonitorStream>();
}

}  // namespace sysaudio_relay
