// Global shortcuts on an X server: passive key grabs on the root window, with the connection read
// from the main loop. A lost connection is reopened with a bounded back-off and keyboard-map
// changes move the grabs; every registration is grabbed again on the new connection or map.
#pragma once

#include "platform/Dispatch.h"
#include "platform/ShortcutService.h"

#include <chrono>
#include <map>
#include <memory>
#include <vector>

// Xlib stays out of this header: its macros (None, Bool, Status...) collide with other code.
struct _XDisplay;

namespace vigil::platform {

// Nonzero statuses of this service. A refused grab gives the X error code instead (BadAccess,
// 10, when another client holds the combination).
inline constexpr std::int32_t kX11NoDisplay = -1;
inline constexpr std::int32_t kX11BadAccess = 10;
inline constexpr std::int32_t kX11KeyNotOnKeyboard = -2;

class X11ShortcutService final : public ShortcutService {
 public:
  // The display named by DISPLAY is opened when the handler is installed.
  explicit X11ShortcutService(Dispatcher &dispatcher);
  ~X11ShortcutService() override;
  X11ShortcutService(const X11ShortcutService &) = delete;
  X11ShortcutService &operator=(const X11ShortcutService &) = delete;

  std::int32_t installHandler(ShortcutHandlers handlers) override;
  std::int32_t registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                              HotKeyIdentity identity, HotKeyHandle &handle) override;
  void unregisterHotKey(HotKeyHandle handle) override;

 private:
  // A registration: the key and modifiers asked for, and where they are grabbed on the current
  // connection and keyboard map (keycode 0: nowhere).
  struct Grab {
    unsigned long keysym = 0;
    unsigned int modifiers = 0;
    unsigned char keycode = 0;
    std::vector<unsigned int> modifierVariants;
  };

  bool connect(int attempts);
  std::int32_t grab(Grab &grab);
  void ungrab(Grab &grab);
  std::vector<unsigned int> lockVariantsOf(unsigned int modifiers) const;
  void readSoon();
  void readEvents();
  void followKeyboardMap();
  bool connectionAlive();
  void scheduleReconnect();
  void reconnect();
  void notice(std::string_view text) const;

  Dispatcher &dispatcher_;
  ShortcutHandlers handlers_;
  bool installed_ = false;
  _XDisplay *display_ = nullptr;
  // Set by Xlib, from within any call on display_, when the connection breaks.
  bool connectionBroken_ = false;
  std::unique_ptr<DescriptorWatch> watch_;
  int xkbEventType_ = -1;
  unsigned int numLockMask_ = 0;
  std::chrono::milliseconds reconnectDelay_{};
  std::map<HotKeyHandle, Grab> grabs_;
  HotKeyHandle nextHandle_ = 1;
  // Detectable auto-repeat sends repeated presses and one release: a held key fires once.
  unsigned int heldKeycode_ = 0;
  // Lets work posted to the main loop notice that the service has gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vigil::platform
