// The Linux services of the hot key, panic and restore operations: X11 grabs or the desktop
// portal's global shortcuts, posix_spawn and pidfd kills.
#include "PanicHelper.h"
#include "platform/linux/DesktopShortcutService.h"
#include "platform/linux/PidfdProcessKiller.h"
#include "platform/linux/SpawnLauncher.h"

namespace vigil {

PanicPlatform defaultPanicPlatform(platform::Dispatcher &dispatcher, const HelperSession &session,
                                   std::function<void(std::string_view)> log) {
  return {
      std::make_shared<platform::DesktopShortcutService>(dispatcher, session.appId, std::move(log)),
      std::make_shared<platform::SpawnLauncher>(dispatcher),
      std::make_shared<platform::PidfdProcessKiller>()};
}

}  // namespace vigil
