// sysaudio-relay: streams the system's audio as records on standard output.
#include "SysaudioRelay.h"
#include "platform/linux/LinuxRelayPlatform.h"

int main(int argc, char** argv) {
  LinuxRelayPlatform platform;
  return SysaudioRelay::main(std::vector<std::string>(argv, argv + argc), platform);
}
