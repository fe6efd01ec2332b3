// sysaudio-relay: streams the system's audio as records on standard output.
#include "SysaudioRelay.h"
#include "platform/linux/LinuxRelayPlatform.h"

int main(int argc, char** argv) {
  sysaudio_relay::LinuxRelayPlatform platform;
  return sysaudio_relay::SysaudioRelay::main(std::vector<std::string>(argv, argv + argc), platform);
}
