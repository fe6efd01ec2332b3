// The shortcut service of this desktop session, chosen on first use (the handler's installation at
// start): the GlobalShortcuts portal in Wayland sessions with a session bus (X11 while no portal
// offers it), X11 elsewhere. The choice and its reason are logged.
#pragma once

#include "platform/Dispatch.h"
#include "platform/ShortcutService.h"
#include "platform/linux/PortalShortcutService.h"

#include <memory>
#include <string>

namespace vigil::platform {

class DesktopShortcutService final : public ShortcutService {
 public:
  DesktopShortcutService(Dispatcher &dispatcher, std::string appId, LogSink log);

  std::int32_t installHandler(ShortcutHandlers handlers) override;
  std::int32_t registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                              HotKeyIdentity identity, HotKeyHandle &handle) override;
  void unregisterHotKey(HotKeyHandle handle) override;
  void whenRefused(HotKeyHandle handle, std::function<void(std::int32_t)> onRefused) override;

 private:
  ShortcutService &chosen();

  Dispatcher &dispatcher_;
  const std::string appId_;
  LogSink log_;
  std::unique_ptr<ShortcutService> chosen_;
};

}  // namespace vigil::platform
