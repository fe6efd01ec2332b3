// The choice of the shortcut service (Wayland detection; does the portal offer GlobalShortcuts?)
// and the forwarding to the chosen one.
#include "platform/linux/DesktopShortcutService.h"

#include "platform/linux/X11ShortcutService.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include <systemd/sd-bus.h>

namespace vigil::platform {
namespace {

// Long enough for the bus to start an activatable portal.
constexpr std::uint64_t kMethodCallTimeoutUs = 10'000'000;

bool isWaylandSession() {
  const char *display = std::getenv("WAYLAND_DISPLAY");
  const char *type = std::getenv("XDG_SESSION_TYPE");
  return (display && *display) || (type && std::string_view(type) == "wayland");
}

std::unique_ptr<ShortcutService> chooseShortcutService(Dispatcher &dispatcher,
                                                       const std::string &appId,
                                                       const LogSink &log) {
  auto x11 = std::make_unique<X11ShortcutService>(dispatcher);
  if (!isWaylandSession()) {
    log("hotkey service x11 reason=not a wayland session");
    return x11;
  }
  sd_bus *bus = nullptr;
  const int opened = sd_bus_open_user(&bus);
  if (opened < 0) {
    log("hotkey service x11 reason=wayland session without a session bus error=" +
        std::string(std::strerror(-opened)));
    return x11;
  }
  sd_bus_set_method_call_timeout(bus, kMethodCallTimeoutUs);
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
  std::uint32_t version = 0;
  const bool portalUp = sd_bus_get_property_trivial(bus, "org.freedesktop.portal.Desktop",
                                                    "/org/freedesktop/portal/desktop",
                                                    "org.freedesktop.portal.GlobalShortcuts",
                                                    "version", &error, 'u', &version) >= 0;
  if (portalUp) {
    log("hotkey service portal reason=wayland session, GlobalShortcuts version=" +
        std::to_string(version) + " app_id=" + appId);
  } else {
    log("hotkey service x11 reason=wayland session without a GlobalShortcuts portal error=" +
        std::string(error.name ? error.name : "") + "; the portal is taken up when it appears");
  }
  sd_bus_error_free(&error);
  return std::make_unique<PortalShortcutService>(dispatcher, bus, portalUp, appId, std::move(x11),
                                                 log);
}

}  // namespace

DesktopShortcutService::DesktopShortcutService(Dispatcher &dispatcher, std::string appId,
                                               LogSink log)
    : dispatcher_(dispatcher), appId_(std::move(appId)), log_(std::move(log)) {}

ShortcutService &DesktopShortcutService::chosen() {
  if (!chosen_) chosen_ = chooseShortcutService(dispatcher_, appId_, log_);
  return *chosen_;
}

std::int32_t DesktopShortcutService::installHandler(ShortcutHandlers handlers) {
  return chosen().installHandler(std::move(handlers));
}

std::int32_t DesktopShortcutService::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                    HotKeyIdentity identity, HotKeyHandle &handle) {
  return chosen().registerHotKey(keyCode, modifiers, identity, handle);
}

void DesktopShortcutService::unregisterHotKey(HotKeyHandle handle) {
  chosen().unregisterHotKey(handle);
}

void DesktopShortcutService::whenRefused(HotKeyHandle handle,
                                         std::function<void(std::int32_t)> onRefused) {
  chosen().whenRefused(handle, std::move(onRefused));
}

}  // namespace vigil::platform
