// The shortcut service of this desktop session, chosen on first use (the handler's installation at
// start): the GlobalShortcuts portal in Wayland sessions (with X11 as its fallback), X11 elsewhere.
// The choice waits for nothing; the portal service logs what it finds.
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
  HotKeyHandle registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                              HotKeyIdentity identity, ShortcutReportHandler onReport) override;
  void unregisterHotKey(HotKeyHandle handle) override;

 private:
  ShortcutService &chosen();

  Dispatcher &dispatcher_;
  const std::string appId_;
  LogSink log_;
  std::unique_ptr<ShortcutService> chosen_;
};

}  // namespace vigil::platform
