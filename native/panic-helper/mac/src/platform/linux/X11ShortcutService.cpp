// XGrabKey-based global shortcuts; see XGrabKey(3), XSetErrorHandler(3),
// XkbSetDetectableAutoRepeat(3) and eventfd(2). Every Xlib call is made on the main thread.
#include "platform/linux/X11ShortcutService.h"

#include "platform/linux/X11KeyMap.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace vigil::platform {
namespace {

static_assert(kX11BadAccess == BadAccess);

// Xlib reports protocol errors through one process-wide handler without user data; the last
// error code is kept here and read right after an XSync on the same (main) thread.
int lastXErrorCode = Success;

int recordXError(Display *, XErrorEvent *event) {
  lastXErrorCode = event->error_code;
  return 0;
}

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
Display *openDisplay() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    errno = 0;
    if (Display *display = XOpenDisplay(nullptr)) return display;
    if (errno != EAGAIN && errno != ECONNRESET) return nullptr;
    ::usleep(20'000);
  }
  return nullptr;
}

void notify(int eventFd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(eventFd, &one, sizeof one);
}

void consume(int eventFd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const auto read = ::read(eventFd, &count, sizeof count);
}

}  // namespace

X11ShortcutService::X11ShortcutService(Dispatcher &dispatcher) : dispatcher_(dispatcher) {}

X11ShortcutService::~X11ShortcutService() {
  alive_.reset();
  if (watcher_.joinable()) {
    notify(stopFd_);
    watcher_.join();
  }
  for (int fd : {drainedFd_, stopFd_}) {
    if (fd >= 0) ::close(fd);
  }
  if (!display_) return;
  for (const auto &[handle, grab] : grabs_) ungrab(grab);
  XCloseDisplay(display_);
}

std::int32_t X11ShortcutService::installHandler(std::function<void()> onPress) {
  onPress_ = std::move(onPress);
  if (watcher_.joinable()) return 0;
  if (!display_) display_ = openDisplay();
  if (!display_) return kX11NoDisplay;
  // Without this, Xlib's default handler would print the error and end vigil.
  XSetErrorHandler(recordXError);
  Bool autoRepeatDetectable = False;
  XkbSetDetectableAutoRepeat(display_, True, &autoRepeatDetectable);
  numLockMask_ = numLockMaskOf(display_);
  // Key events reach this client only through its grabs: nothing else on the root window is read.
  drainedFd_ = ::eventfd(0, EFD_CLOEXEC);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (drainedFd_ < 0 || stopFd_ < 0) return errno;
  watchConnection(ConnectionNumber(display_));
  return 0;
}

std::int32_t X11ShortcutService::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                HotKeyIdentity, HotKeyHandle &handle) {
  if (!display_) return kX11NoDisplay;
  const auto keysym = keysymForVirtualKey(keyCode);
  const KeyCode keycode = keysym ? XKeysymToKeycode(display_, *keysym) : 0;
  if (keycode == 0) return kX11KeyNotOnKeyboard;

  const Grab grab{keycode, lockVariantsOf(x11ModifiersFor(modifiers))};
  const Window root = DefaultRootWindow(display_);
  lastXErrorCode = Success;
  for (unsigned int variant : grab.modifierVariants) {
    XGrabKey(display_, keycode, variant, root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(display_, False);
  const int grabError = lastXErrorCode;
  drainSoon();
  if (grabError != Success) {
    // Another client holds at least one variant: give back the ones this client did get.
    ungrab(grab);
    return grabError;
  }
  handle = nextHandle_++;
  grabs_.emplace(handle, grab);
  return 0;
}

void X11ShortcutService::unregisterHotKey(HotKeyHandle handle) {
  const auto found = grabs_.find(handle);
  if (found == grabs_.end()) return;
  ungrab(found->second);
  grabs_.erase(found);
  heldKeycode_ = 0;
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

void X11ShortcutService::ungrab(const Grab &grab) {
  const Window root = DefaultRootWindow(display_);
  for (unsigned int variant : grab.modifierVariants) {
    XUngrabKey(display_, grab.keycode, variant, root);
  }
  XSync(display_, False);
}

// The watcher only polls descriptors; after each wake-up it waits until the main thread has read
// the events, so that it does not spin on data that is already on its way.
void X11ShortcutService::watchConnection(int connectionFd) {
  watcher_ = std::thread([this, connectionFd, alive = std::weak_ptr<bool>(alive_)] {
    pollfd fds[] = {{stopFd_, POLLIN, 0}, {connectionFd, POLLIN, 0}, {drainedFd_, POLLIN, 0}};
    bool waitingForDrain = false;
    while (true) {
      // A negative descriptor is skipped by poll, hang-ups included.
      fds[1].fd = waitingForDrain ? -1 : connectionFd;
      fds[2].fd = waitingForDrain ? drainedFd_ : -1;
      if (::poll(fds, 3, -1) < 0 && errno != EINTR) return;
      if (fds[0].revents != 0) return;
      if (fds[2].revents != 0) {
        consume(drainedFd_);
        waitingForDrain = false;
      } else if (fds[1].revents != 0) {
        // A hang-up lands here too; the main thread then meets it through Xlib.
        waitingForDrain = true;
        dispatcher_.asyncMain([this, alive] {
          if (alive.expired()) return;
          drainEvents();
          notify(drainedFd_);
        });
      }
    }
  });
}

// Xlib may already have read events into its queue (during XSync), where the descriptor no
// longer shows them.
void X11ShortcutService::drainSoon() {
  dispatcher_.asyncMain([this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) drainEvents();
  });
}

void X11ShortcutService::drainEvents() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    // While the grab is active every key event comes here, modifier releases too, and a key
    // still repeating after a modifier went up arrives as one more press: only the release of
    // the held key itself ends the hold.
    if (event.type == KeyRelease && event.xkey.keycode == heldKeycode_) {
      heldKeycode_ = 0;
    } else if (event.type == KeyPress && heldKeycode_ == 0) {
      heldKeycode_ = event.xkey.keycode;
      if (onPress_) onPress_();
    }
  }
}

}  // namespace vigil::platform
