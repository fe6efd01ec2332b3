// XGrabKey on the root window; the event wait uses poll() on the connection's descriptor.
#include "XKeyGrab.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>

#include <stdexcept>

#include "MonotonicClock.h"

namespace {
// Grabs a key combination over its own X connection and tells when the press reaches this client.
// The constructor grabs, WaitForPress drains the queued events and then sleeps on the connection,
// and the destructor releases the grab.
constexpr unsigned kModifiers = ControlMask | Mod1Mask;
}

XKeyGrab::XKeyGrab(const char* keysymName) : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) throw std::runtime_error("cannot open the X display");
  keycode_ = XKeysymToKeycode(display_, XStringToKeysym(keysymName));
  XGrabKey(display_, keycode_, kModifiers, DefaultRootWindow(display_), False, GrabModeAsync,
           GrabModeAsync);
  // Until the server has handled the grab request, a press could pass it by.
  XSync(display_, False);
}

XKeyGrab::~XKeyGrab() {
  XUngrabKey(display_, keycode_, kModifiers, DefaultRootWindow(display_));
  XCloseDisplay(display_);
}

std::optional<double> XKeyGrab::WaitForPress(double timeoutMs) {
  const double deadline = NowMs() + timeoutMs;
  while (true) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress) return NowMs();
    }
    const double left = deadline - NowMs();
    if (left <= 0) return std::nullopt;
    // int() cuts the fraction: with 0.4 ms left, a time-out of 0 would spin, so one is added.
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&p, 1, int(left) + 1);
  }
}
