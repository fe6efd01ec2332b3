// Global shortcuts through the desktop portal's GlobalShortcuts interface on the session bus, for
// Wayland desktops, where X11 grabs see no keys in native windows. The one shortcut is bound in a
// portal session of its own, bound again when the portal comes back, and held by a fallback
// service (X11) while no portal offers GlobalShortcuts. Every call, callback and press happens on
// the main thread.
#pragma once

#include "platform/Dispatch.h"
#include "platform/ShortcutService.h"
#include "platform/linux/SdBusPump.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace vigil::platform {

// Refusals of this service besides the portal's own response codes (1: cancelled, 2: other).
inline constexpr std::int32_t kPortalCallFailed = -10;
inline constexpr std::int32_t kPortalShortcutNotGranted = -11;
inline constexpr std::int32_t kPortalKeyHasNoTrigger = -12;

using LogSink = std::function<void(std::string_view)>;

class PortalShortcutService final : public ShortcutService {
 public:
  // Takes over bus, a session bus connection. portalUp: the portal offered GlobalShortcuts at
  // start. appId is registered with the portal before the first session.
  PortalShortcutService(Dispatcher &dispatcher, sd_bus *bus, bool portalUp, std::string appId,
                        std::unique_ptr<ShortcutService> fallback, LogSink log);
  ~PortalShortcutService() override;
  PortalShortcutService(const PortalShortcutService &) = delete;
  PortalShortcutService &operator=(const PortalShortcutService &) = delete;

  std::int32_t installHandler(ShortcutHandlers handlers) override;
  // One shortcut at a time: a new registration replaces the earlier one.
  std::int32_t registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                              HotKeyIdentity identity, HotKeyHandle &handle) override;
  void unregisterHotKey(HotKeyHandle handle) override;
  void whenRefused(HotKeyHandle handle, std::function<void(std::int32_t)> onRefused) override;

 private:
  enum class Step { idle, registeringApp, creatingSession, binding, bound };

  struct Binding {
    HotKeyHandle handle;
    std::string trigger;
    // The fallback service's registration while no portal offers GlobalShortcuts, else 0.
    HotKeyHandle fallbackHandle = 0;
    std::function<void(std::int32_t)> onRefused;
  };

  void handleReply(sd_bus_message *reply);
  void handleResponse(sd_bus_message *signal);
  void handleActivated(sd_bus_message *signal);
  void handleOwnerChanged(sd_bus_message *signal);
  void probePortal();
  void portalGone();
  void portalAppeared();
  void startBind();
  void createSession();
  void bindShortcuts();
  void refuse(std::int32_t status);
  void closeSession();
  void forgetAttempt();
  // Sends a method call to the portal and sets cookie to its own; the reply goes to handleReply.
  bool call(sd_bus_message *message, std::uint64_t &cookie);
  std::string nextToken();
  std::string requestPath(const std::string &token) const;

  sd_bus *bus_;
  SdBusPump pump_;
  bool portalUp_;
  const std::string appId_;
  std::unique_ptr<ShortcutService> fallback_;
  LogSink log_;
  std::function<void()> onPress_;
  std::optional<Binding> binding_;
  HotKeyHandle nextHandle_ = 1;
  Step step_ = Step::idle;
  bool appRegistered_ = false;
  bool busLost_ = false;
  std::uint64_t awaitedCookie_ = 0;
  std::uint64_t probeCookie_ = 0;
  std::string awaitedRequest_;
  std::string sessionHandle_;
  std::uint64_t tokenSerial_ = 0;
  std::string senderPart_;
  sd_bus_slot *responseSlot_ = nullptr;
  sd_bus_slot *activatedSlot_ = nullptr;
  sd_bus_slot *ownerSlot_ = nullptr;
};

}  // namespace vigil::platform
