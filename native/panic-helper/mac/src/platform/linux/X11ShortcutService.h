// Global shortcuts on an X server: passive key grabs on the root window. A watcher thread waits for
// the X connection to become readable and hands the reading of events to the main queue, so that
// Xlib is only ever used, and presses only ever handled, on the main thread.
#pragma once

#include "platform/Dispatch.h"
#include "platform/ShortcutService.h"

#include <map>
#include <memory>
#include <thread>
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

  std::int32_t installHandler(std::function<void()> onPress) override;
  std::int32_t registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                              HotKeyIdentity identity, HotKeyHandle &handle) override;
  void unregisterHotKey(HotKeyHandle handle) override;

 private:
  struct Grab {
    unsigned char keycode;
    std::vector<unsigned int> modifierVariants;
  };

  std::vector<unsigned int> lockVariantsOf(unsigned int modifiers) const;
  void ungrab(const Grab &grab);
  void watchConnection(int connectionFd);
  void drainSoon();
  void drainEvents();

  Dispatcher &dispatcher_;
  _XDisplay *display_ = nullptr;
  unsigned int numLockMask_ = 0;
  // eventfds: "drained" lets the watcher wait for the main thread; "stop" ends the watcher.
  int drainedFd_ = -1;
  int stopFd_ = -1;
  std::thread watcher_;
  std::function<void()> onPress_;
  std::map<HotKeyHandle, Grab> grabs_;
  HotKeyHandle nextHandle_ = 1;
  // Detectable auto-repeat sends repeated presses and one release: a held key fires once.
  unsigned int heldKeycode_ = 0;
  // Lets work posted to the main loop notice that the service has gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vigil::platform
