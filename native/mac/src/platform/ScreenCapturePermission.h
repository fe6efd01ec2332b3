// Seam: the screen-recording permission, checked without and with asking the user.
#pragma once

namespace mac {

class ScreenCapturePermission {
 public:
  virtual ~ScreenCapturePermission() = default;
  virtual bool Preflight() = 0;  // true when the process holds the permission
  virtual bool Request() = 0;    // true when it holds it after asking
};

}  // namespace mac
