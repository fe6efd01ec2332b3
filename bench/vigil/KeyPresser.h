// Presses keys on the X server through one long-lived `xdotool -`, so that a press costs a
// line on a pipe rather than a process start.
#pragma once

#include <string>

#include "ChildProcess.h"

class KeyPresser {
 public:
  KeyPresser();
  KeyPresser(const KeyPresser&) = delete;
  KeyPresser& operator=(const KeyPresser&) = delete;

  // Sends one press and release of the key combination (xdotool syntax, e.g. "ctrl+alt+p")
  // with no delay between the keys; returns the monotonic time in ms at which the command
  // was handed over.
  double Press(const std::string& keys);

 private:
  Child xdotool_;
};
