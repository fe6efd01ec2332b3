// Global shortcuts on an X server: passive key grabs on the root window over XCB, every request
// sent without waiting and every answer read from the main loop, so that a stopped X server holds
// up nothing else. A display that is not there yet, or is lost, is tried again with a bounded
// back-off while a registration waits for it; keyboard-map changes move the grabs.
#pragma once

#include "platform/Dispatch.h"
#include "platform/ShortcutService.h"
#include "platform/linux/RegistrationReports.h"
#include "platform/linux/X11DisplayProbe.h"
#include "platform/linux/X11Keyboard.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace vigil::platform {

// Statuses of this service besides the X error codes of a refused grab (BadAccess, 10, when
// another client holds the combination).
inline constexpr std::int32_t kX11NoDisplay = -1;
inline constexpr std::int32_t kX11BadAccess = 10;
inline constexpr std::int32_t kX11KeyNotOnKeyboard = -2;

class X11ShortcutService final : public ShortcutService {
 public:
  // The display named by DISPLAY is reached from the handler's installation on.
  explicit X11ShortcutService(Dispatcher &dispatcher);
  ~X11ShortcutService() override;
  X11ShortcutService(const X11ShortcutService &) = delete;
  X11ShortcutService &operator=(const X11ShortcutService &) = delete;

  // 0 while the display is there or being reached; kX11NoDisplay when nothing answers at once.
  std::int32_t installHandler(ShortcutHandlers handlers) override;
  HotKeyHandle registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                              HotKeyIdentity identity, ShortcutReportHandler onReport) override;
  void unregisterHotKey(HotKeyHandle handle) override;

 private:
  enum class Link { none, probing, starting, ready };
  // Why grabs are being (re)made: a registration's first grab, or all of them again after the
  // keyboard map changed or the display came back; the latter two end in one notice.
  enum class Batch { none, keyboardMap, reconnection };
  // Why the display is not there: never reached yet, or lost after it was.
  enum class Outage { none, unreachable, lost };

  // A registration: the key and modifiers asked for, and where they are grabbed on the current
  // connection and keyboard map (keycode 0: nowhere).
  struct Grab {
    explicit Grab(RegistrationReports owner) : reports(std::move(owner)) {}

    std::uint32_t keysym = 0;
    std::uint16_t modifiers = 0;
    RegistrationReports reports;
    std::optional<ShortcutState> reported;
    std::uint8_t keycode = 0;
    std::vector<std::uint16_t> variants;
    // Grab requests whose verdict comes with the reply to `barrier` (0: none awaited).
    std::vector<unsigned int> requests;
    unsigned int barrier = 0;
  };

  void startConnecting();
  void onProbeAnswered();
  void connectionFailed(const std::string &why);
  void openConnection();
  void requestKeyboard();
  void finishStart();
  void onReadable();
  void handleEvent(const xcb_generic_event_t &event);
  void takeKeyboardReplies();
  void takeVerdicts();
  void followKeyboardMap();
  bool grab(Grab &registration);
  void grabAll();
  void ungrab(Grab &registration);
  std::vector<std::uint16_t> lockVariantsOf(std::uint16_t modifiers) const;
  void armVerdictTimeout(unsigned int barrier);
  void endBatchIfDone();
  bool connectionAlive();
  void scheduleRetry();
  void report(HotKeyHandle handle, ShortcutReport report);
  void reportAllUnavailable();
  std::string unavailableReason() const;
  void flush();
  void notice(std::string_view text) const;

  Dispatcher &dispatcher_;
  ShortcutHandlers handlers_;
  bool installed_ = false;
  std::optional<DisplayAddress> display_;
  Link link_ = Link::none;
  std::unique_ptr<X11DisplayProbe> probe_;
  std::uint64_t attempt_ = 0;
  int quickAttempts_ = 0;
  xcb_connection_t *connection_ = nullptr;
  std::uint32_t root_ = 0;
  std::unique_ptr<DescriptorWatch> watch_;
  int xkbEventBase_ = -1;
  // The keyboard-map requests in flight (sequence numbers; 0 when none), and whether the map
  // changed again meanwhile.
  unsigned int keyboardRequest_ = 0;
  unsigned int modifierRequest_ = 0;
  bool keyboardChangedAgain_ = false;
  void *keyboardReply_ = nullptr;
  void *modifierReply_ = nullptr;
  X11Keyboard keyboard_;
  Batch batch_ = Batch::none;
  Outage outage_ = Outage::none;
  std::chrono::milliseconds retryDelay_{};
  bool retryArmed_ = false;
  std::map<HotKeyHandle, Grab> grabs_;
  HotKeyHandle nextHandle_ = 1;
  // Detectable auto-repeat sends repeated presses and one release: a held key fires once.
  std::uint8_t heldKeycode_ = 0;
  // Lets work posted to the main loop notice that the service has gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vigil::platform
