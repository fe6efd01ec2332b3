// The physical limit for a global shortcut: a bare X client that grabs the key on the root
// window and is woken by the server's KeyPress event.
#pragma once

#include <optional>

struct _XDisplay;

class XKeyGrab {
 public:
  // Grabs Control+Alt+<keysym name>; throws std::runtime_error when the display or grab fails.
  explicit XKeyGrab(const char* keysymName);
  ~XKeyGrab();
  XKeyGrab(const XKeyGrab&) = delete;
  XKeyGrab& operator=(const XKeyGrab&) = delete;

  // Monotonic time in ms at which the next KeyPress arrived, or none after the time-out.
  std::optional<double> WaitForPress(double timeoutMs);

 private:
  _XDisplay* display_;
  int keycode_;
};
