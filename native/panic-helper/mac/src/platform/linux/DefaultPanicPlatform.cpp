// The Linux services of the hot key, panic and restore operations: X11 grabs, posix_spawn and
// pidfd kills.
#include "PanicHelper.h"
#include "platform/linux/PidfdProcessKiller.h"
#include "platform/linux/SpawnLauncher.h"
#include "platform/linux/X11ShortcutService.h"

namespace vigil {

PanicPlatform defaultPanicPlatform(platform::Dispatcher &dispatcher) {
  return {std::make_shared<platform::X11ShortcutService>(dispatcher),
          std::make_shared<platform::SpawnLauncher>(),
          std::make_shared<platform::PidfdProcessKiller>()};
}

}  // namespace vigil
