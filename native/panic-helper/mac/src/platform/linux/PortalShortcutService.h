// Global shortcuts through the desktop portal's GlobalShortcuts interface on the session bus, for
// Wayland desktops, where X11 grabs see no keys in native windows. The one shortcut is bound in a
// portal session of its own and judged by what the portal says it bound; it is bound again when
// the portal, its desktop backend or the session bus comes back, and the portal is started by a
// call when it has died. While no portal holds it, a fallback service (X11) does what it can.
// Every call, callback and press happens on the main thread, and nothing waits for the bus.
#pragma once

#include "platform/Dispatch.h"
#include "platform/ShortcutService.h"
#include "platform/linux/BusConnection.h"
#include "platform/linux/PortalMessages.h"
#include "platform/linux/RegistrationReports.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vigil::platform {

// Statuses of this service besides the portal's own response codes (1: cancelled, 2: other).
inline constexpr std::int32_t kPortalCallFailed = -10;
inline constexpr std::int32_t kPortalShortcutNotGranted = -11;
inline constexpr std::int32_t kPortalKeyHasNoTrigger = -12;

using LogSink = std::function<void(std::string_view)>;

// The delays of the portal conversation (tests shorten them).
struct PortalTimings {
  // A bind still unanswered after this has the desktop asking the user.
  std::chrono::milliseconds askingAfter{1500};
  // The user's answer is awaited this long; then the question is withdrawn.
  std::chrono::milliseconds dialogTimeout{120000};
  // A held key whose portal has never sent Deactivated counts as released after this quiet time.
  std::chrono::milliseconds releaseAfter{1500};
  // A portal or backend that went away is given this long to come back on its own before vigil
  // starts it with a call.
  std::chrono::milliseconds restartGrace{2000};
  // Back-off of bus reconnections, portal starts and failed binds: doubling from the first to the
  // longest.
  std::chrono::milliseconds firstRetry{100};
  std::chrono::milliseconds longestRetry{5000};
};

class PortalShortcutService final : public ShortcutService {
 public:
  // appId is registered with the portal before the first session; fallback holds the shortcut
  // while no portal does.
  PortalShortcutService(Dispatcher &dispatcher, std::string appId,
                        std::unique_ptr<ShortcutService> fallback, LogSink log,
                        PortalTimings timings = {});
  ~PortalShortcutService() override;
  PortalShortcutService(const PortalShortcutService &) = delete;
  PortalShortcutService &operator=(const PortalShortcutService &) = delete;

  std::int32_t installHandler(ShortcutHandlers handlers) override;
  // One shortcut at a time: a new registration replaces the earlier one.
  HotKeyHandle registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                              HotKeyIdentity identity, ShortcutReportHandler onReport) override;
  void unregisterHotKey(HotKeyHandle handle) override;

 private:
  // What is known of the portal: not asked yet (or no bus), being asked, not offering
  // GlobalShortcuts, or offering them from the unique name portalOwner_.
  enum class Portal { unknown, probing, absent, up };
  enum class Step { idle, registering, creating, binding, bound };

  struct Registration {
    Registration(HotKeyHandle id, std::string portalTrigger, std::uint32_t key,
                 std::uint32_t modifierMask, HotKeyIdentity hotKeyIdentity,
                 RegistrationReports owner)
        : handle(id),
          trigger(std::move(portalTrigger)),
          keyCode(key),
          modifiers(modifierMask),
          identity(hotKeyIdentity),
          reports(std::move(owner)) {}

    HotKeyHandle handle;
    std::string trigger;
    std::uint32_t keyCode;
    std::uint32_t modifiers;
    HotKeyIdentity identity;
    RegistrationReports reports;
    std::optional<ShortcutReport> last;
    // The portal held it once, and has refused it since then.
    bool portalHeld = false;
    std::optional<std::chrono::steady_clock::time_point> refusedSince;
    // The fallback's registration (0: none), and whether it holds the key.
    HotKeyHandle fallbackHandle = 0;
    bool fallbackHolds = false;
  };

  void openBus();
  void busLost(int error);
  void retryBus();
  void subscribe();
  void probePortal();
  void onProbeReply(sd_bus_message *reply, std::uint64_t serial);
  void onOwnerChanged(sd_bus_message *signal);
  void portalGone();
  void backendChanged(const std::string &name, bool back);
  void startPortalSoon();

  void startBind();
  void closeStaleSession(const std::function<void()> &next);
  void closeSession(const std::function<void()> &next);
  void registerApp();
  void createSession();
  void bindShortcuts();
  void onResponse(sd_bus_message *signal);
  void onBindAnswer(std::uint32_t code, const std::vector<DescribedShortcut> &shortcuts);
  void portalRefused(ShortcutState state, std::int32_t status, const std::string &why);
  void bindFailed(const std::string &why);
  void onActivated(sd_bus_message *signal, bool activated);
  void onShortcutsChanged(sd_bus_message *signal);
  bool fromPortal(sd_bus_message *message) const;
  bool callPortal(BusMessage message, std::function<void(sd_bus_message *)> onReply);
  void forgetPortalState();

  void engageFallback(const std::string &portalReason);
  void releaseFallback();
  void onFallbackReport(const ShortcutReport &report);
  void reportHeld(const std::string &description);
  void report(const ShortcutReport &report);

  void after(std::chrono::milliseconds delay, std::function<void()> task);
  std::chrono::milliseconds nextRetryDelay();
  std::string nextToken();
  std::string requestPath(const std::string &token) const;

  Dispatcher &dispatcher_;
  const std::string appId_;
  const std::string sessionToken_;
  std::unique_ptr<ShortcutService> fallback_;
  LogSink log_;
  const PortalTimings timings_;
  ShortcutHandlers handlers_;
  std::unique_ptr<BusConnection> bus_;
  // The bus had been reached once: a lost one is reached again.
  bool busEverOpened_ = false;
  bool firstProbe_ = true;
  bool probeSlow_ = false;
  Portal portal_ = Portal::unknown;
  std::string portalOwner_;
  std::string portalReason_;
  std::string registeredWith_;
  // The portal's registry refused appId (a portal without one refuses nothing).
  bool appUnknown_ = false;
  std::optional<Registration> registration_;
  HotKeyHandle nextHandle_ = 1;
  Step step_ = Step::idle;
  // Every bind, and every loss of the portal, starts a new serial: answers and timers of an
  // older one do nothing.
  std::uint64_t serial_ = 0;
  std::uint64_t probeSerial_ = 0;
  std::string awaitedRequest_;
  // A Session.Close awaits its reply (the one numbered closeCall_); what then follows.
  bool closing_ = false;
  std::uint64_t closeCall_ = 0;
  std::function<void()> afterClose_;
  std::string sessionHandle_;
  // The session of a portal that went away, which its backend may still hold.
  std::string staleSession_;
  bool askedUser_ = false;
  bool fallbackHeldBeforeBind_ = false;
  std::uint64_t tokenSerial_ = 0;
  // The pressed state: Activated repeats while the key is held, until Deactivated.
  bool held_ = false;
  std::uint64_t pressSerial_ = 0;
  bool portalSendsDeactivated_ = false;
  std::chrono::milliseconds retryDelay_{0};
  bool retryArmed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vigil::platform
