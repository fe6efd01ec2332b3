// XGrabKey-based global shortcuts; see XGrabKey(3), XSetErrorHandler(3), XSetIOErrorExitHandler(3),
// XkbSetDetectableAutoRepeat(3) and XkbSelectEvents(3). Every Xlib call is made on the main thread.
#include "platform/linux/X11ShortcutService.h"

#include "platform/linux/X11KeyMap.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>

#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace vigil::platform {
namespace {

using namespace std::chrono_literals;

static_assert(kX11BadAccess == BadAccess);

// The wait before each new attempt to reach a lost display doubles up to the last one.
constexpr auto kFirstReconnectDelay = 100ms;
constexpr auto kLongestReconnectDelay = 2000ms;

// Xlib reports protocol errors through one process-wide handler without user data; the last
// error code is kept here and read right after an XSync on the same (main) thread.
int lastXErrorCode = Success;

int recordXError(Display *, XErrorEvent *event) {
  lastXErrorCode = event->error_code;
  return 0;
}

// Xlib's defaults print the broken connection on stderr and then end the process; these only mark
// the connection, whose owner closes it once the Xlib call in progress has returned.
int ignoreIOError(Display *) { return 0; }

void markBroken(Display *, void *broken) { *static_cast<bool *>(broken) = true; }

unsigned int numLockMaskOf(Display *display) {
  const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap *map = XGetModifierMapping(display);
  unsigned int mask = 0;
  for (int modifier = 0; map && modifier < 8; ++modifier) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (numLock != 0 && map->modifiermap[modifier * map->max_keypermod + k] == numLock) {
        mask = 1u << modifier;
      }
    }
  }
  if (map) XFreeModifiermap(map);
  return mask;
}

// A busy X server lets its listen queue overflow (EAGAIN) or drops a connection in its set-up
// (ECONNRESET): worth a short wait. Any other failure (no DISPLAY, no server there) is final.
Display *openDisplay(int attempts) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    errno = 0;
    if (Display *display = XOpenDisplay(nullptr)) return display;
    if (errno != EAGAIN && errno != ECONNRESET) return nullptr;
    ::usleep(20'000);
  }
  return nullptr;
}

}  // namespace

X11ShortcutService::X11ShortcutService(Dispatcher &dispatcher) : dispatcher_(dispatcher) {}

X11ShortcutService::~X11ShortcutService() {
  alive_.reset();
  watch_.reset();
  if (!display_) return;
  if (!connectionBroken_) {
    for (auto &[handle, grab] : grabs_) ungrab(grab);
  }
  XCloseDisplay(display_);
}

std::int32_t X11ShortcutService::installHandler(ShortcutHandlers handlers) {
  handlers_ = std::move(handlers);
  if (installed_) return 0;
  if (!connect(100)) return kX11NoDisplay;
  installed_ = true;
  return connectionAlive() ? 0 : kX11NoDisplay;
}

std::int32_t X11ShortcutService::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                HotKeyIdentity, HotKeyHandle &handle) {
  if (!display_) return kX11NoDisplay;
  const auto keysym = keysymForVirtualKey(keyCode);
  if (!keysym) return kX11KeyNotOnKeyboard;
  Grab registration;
  registration.keysym = *keysym;
  registration.modifiers = x11ModifiersFor(modifiers);
  const std::int32_t status = grab(registration);
  if (!connectionAlive()) return kX11NoDisplay;
  readSoon();
  if (status != 0) return status;
  handle = nextHandle_++;
  grabs_.emplace(handle, std::move(registration));
  return 0;
}

void X11ShortcutService::unregisterHotKey(HotKeyHandle handle) {
  const auto found = grabs_.find(handle);
  if (found == grabs_.end()) return;
  if (display_) ungrab(found->second);
  grabs_.erase(found);
  heldKeycode_ = 0;
  connectionAlive();
}

// Opens DISPLAY's server and starts reading it; false when it cannot be reached. The caller checks
// the connection afterwards, since the server may go away during the set-up.
bool X11ShortcutService::connect(int attempts) {
  XSetErrorHandler(recordXError);
  XSetIOErrorHandler(ignoreIOError);
  // A request written just after the server went away must fail like any other loss of the
  // connection instead of ending vigil; spawned programs get the default dispositions back.
  std::signal(SIGPIPE, SIG_IGN);
  display_ = openDisplay(attempts);
  if (!display_) return false;
  connectionBroken_ = false;
  XSetIOErrorExitHandler(display_, markBroken, &connectionBroken_);
  Bool autoRepeatDetectable = False;
  XkbSetDetectableAutoRepeat(display_, True, &autoRepeatDetectable);
  int opcode = 0, eventBase = 0, errorBase = 0;
  int major = XkbMajorVersion, minor = XkbMinorVersion;
  if (XkbQueryExtension(display_, &opcode, &eventBase, &errorBase, &major, &minor)) {
    xkbEventType_ = eventBase;
    const unsigned int mapEvents = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(display_, XkbUseCoreKbd, mapEvents, mapEvents);
  }
  numLockMask_ = numLockMaskOf(display_);
  // Key events reach this client only through its grabs: nothing else on the root window is read.
  watch_ = dispatcher_.watchReadable(ConnectionNumber(display_), [this] { readEvents(); });
  return true;
}

// Grabs the registration's key on the current map with every lock variant; gives 0 or the status
// of the refusal, after which nothing of it stays grabbed.
std::int32_t X11ShortcutService::grab(Grab &registration) {
  const KeyCode keycode = XKeysymToKeycode(display_, registration.keysym);
  if (keycode == 0) return kX11KeyNotOnKeyboard;
  registration.keycode = keycode;
  registration.modifierVariants = lockVariantsOf(registration.modifiers);
  const Window root = DefaultRootWindow(display_);
  lastXErrorCode = Success;
  for (unsigned int variant : registration.modifierVariants) {
    XGrabKey(display_, keycode, variant, root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(display_, False);
  const int grabError = lastXErrorCode;
  if (grabError != Success) {
    // Another client holds at least one variant: give back the ones this client did get.
    ungrab(registration);
  }
  return grabError;
}

void X11ShortcutService::ungrab(Grab &registration) {
  if (registration.keycode == 0) return;
  const Window root = DefaultRootWindow(display_);
  for (unsigned int variant : registration.modifierVariants) {
    XUngrabKey(display_, registration.keycode, variant, root);
  }
  XSync(display_, False);
  registration.keycode = 0;
  registration.modifierVariants.clear();
}

// The requested modifiers alone and with CapsLock, NumLock or both, so that a press still
// matches whichever lock is on.
std::vector<unsigned int> X11ShortcutService::lockVariantsOf(unsigned int modifiers) const {
  std::vector<unsigned int> variants;
  for (unsigned int locks : {0u, unsigned{LockMask}, numLockMask_, LockMask | numLockMask_}) {
    const unsigned int variant = modifiers | locks;
    if (std::find(variants.begin(), variants.end(), variant) == variants.end()) {
      variants.push_back(variant);
    }
  }
  return variants;
}

// Xlib may already have read events into its queue (during XSync), where the descriptor no
// longer shows them.
void X11ShortcutService::readSoon() {
  dispatcher_.asyncMain([this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired() && display_) readEvents();
  });
}

void X11ShortcutService::readEvents() {
  bool mapChanged = false;
  while (!connectionBroken_ && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      mapChanged = true;
    } else if (event.type == xkbEventType_) {
      XkbRefreshKeyboardMapping(&reinterpret_cast<XkbEvent *>(&event)->map);
      mapChanged = true;
    } else if (event.type == KeyRelease && event.xkey.keycode == heldKeycode_) {
      // While the grab is active every key event comes here, modifier releases too, and a key
      // still repeating after a modifier went up arrives as one more press: only the release
      // of the held key itself ends the hold.
      heldKeycode_ = 0;
    } else if (event.type == KeyPress && heldKeycode_ == 0) {
      heldKeycode_ = event.xkey.keycode;
      if (handlers_.onPress) handlers_.onPress();
    }
  }
  if (connectionAlive() && mapChanged) followKeyboardMap();
}

// Moves each grab whose keycode or lock variants the new map changed. Tools that type through a
// spare keycode remap the keyboard on every use, so an unchanged grab stays as it is, silently.
void X11ShortcutService::followKeyboardMap() {
  numLockMask_ = numLockMaskOf(display_);
  bool moved = false;
  for (auto &[handle, registration] : grabs_) {
    if (XKeysymToKeycode(display_, registration.keysym) == registration.keycode &&
        lockVariantsOf(registration.modifiers) == registration.modifierVariants) {
      continue;
    }
    moved = true;
    ungrab(registration);
    if (const std::int32_t status = grab(registration); status != 0) {
      notice("keyboard map changed, grab failed status=" + std::to_string(status));
    }
  }
  if (!connectionAlive() || !moved) return;
  heldKeycode_ = 0;
  notice("keyboard map changed, shortcut grabbed again");
}

// True while the connection works. Once Xlib has marked it broken, closes it, forgets where the
// grabs were and starts reconnecting.
bool X11ShortcutService::connectionAlive() {
  if (!display_) return false;
  if (!connectionBroken_) return true;
  watch_.reset();
  XCloseDisplay(display_);
  display_ = nullptr;
  for (auto &[handle, registration] : grabs_) {
    registration.keycode = 0;
    registration.modifierVariants.clear();
  }
  heldKeycode_ = 0;
  notice("display connection lost");
  reconnectDelay_ = kFirstReconnectDelay;
  scheduleReconnect();
  return false;
}

void X11ShortcutService::scheduleReconnect() {
  dispatcher_.asyncBackgroundAfter(
      reconnectDelay_, [&dispatcher = dispatcher_, this, alive = std::weak_ptr<bool>(alive_)] {
        dispatcher.asyncMain([this, alive] {
          if (!alive.expired()) reconnect();
        });
      });
}

void X11ShortcutService::reconnect() {
  if (!connect(1)) {
    reconnectDelay_ =
        std::min(reconnectDelay_ * 2, std::chrono::milliseconds(kLongestReconnectDelay));
    scheduleReconnect();
    return;
  }
  for (auto &[handle, registration] : grabs_) {
    if (const std::int32_t status = grab(registration); status != 0) {
      notice("display connection back, grab failed status=" + std::to_string(status));
    }
  }
  if (!connectionAlive()) return;
  readSoon();
  notice("display connection back");
}

void X11ShortcutService::notice(std::string_view text) const {
  if (handlers_.onNotice) handlers_.onNotice(text);
}

}  // namespace vigil::platform
