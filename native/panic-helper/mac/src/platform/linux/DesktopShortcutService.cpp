// The choice of the shortcut service (is this a Wayland session?) and the forwarding to it.
#include "platform/linux/DesktopShortcutService.h"

#include "platform/linux/X11ShortcutService.h"

#include <cstdlib>
#include <string_view>

namespace vigil::platform {
namespace {

// Either variable is enough: a non-empty WAYLAND_DISPLAY, or XDG_SESSION_TYPE exactly "wayland".
// An empty WAYLAND_DISPLAY counts as unset, so with XDG_SESSION_TYPE=x11 the result is false. The
// null checks must come first, as getenv gives null for an unset variable.
bool isWaylandSession() {
  const char *display = std::getenv("WAYLAND_DISPLAY");
  const char *type = std::getenv("XDG_SESSION_TYPE");
  return (display && *display) || (type && std::string_view(type) == "wayland");
}

}  // namespace

DesktopShortcutService::DesktopShortcutService(Dispatcher &dispatcher, std::string appId,
                                               LogSink log)
    : dispatcher_(dispatcher), appId_(std::move(appId)), log_(std::move(log)) {}

// The environment is read on the first call only. chosen_ is never replaced afterwards, so the
// handlers, the registrations and their handles all stay with one service.
ShortcutService &DesktopShortcutService::chosen() {
  if (chosen_) return *chosen_;
  auto x11 = std::make_unique<X11ShortcutService>(dispatcher_);
  if (isWaylandSession()) {
    // The portal service takes ownership of the X11 one; log_ is copied, so this object keeps its
    // own sink.
    chosen_ = std::make_unique<PortalShortcutService>(dispatcher_, appId_, std::move(x11), log_);
  } else {
    log_("hotkey service x11 reason=not a wayland session");
    chosen_ = std::move(x11);
  }
  return *chosen_;
}

std::int32_t DesktopShortcutService::installHandler(ShortcutHandlers handlers) {
  return chosen().installHandler(std::move(handlers));
}

HotKeyHandle DesktopShortcutService::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                    HotKeyIdentity identity,
                                                    ShortcutReportHandler onReport) {
  return chosen().registerHotKey(keyCode, modifiers, identity, std::move(onReport));
}

// A handle means something only to the service that issued it, which chosen() still returns.
void DesktopShortcutService::unregisterHotKey(HotKeyHandle handle) {
  chosen().unregisterHotKey(handle);
}

}  // namespace vigil::platform
