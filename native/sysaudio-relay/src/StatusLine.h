// The relay's status lines on standard error.
#pragma once

#include <string>

namespace sysaudio_relay {

// Writes text and a line feed in one write, so that a host reading standard error sees whole
// lines; a failure is not reported (there is no one left to tell).
void writeStatusLine(const std::string& text);

}  // namespace sysaudio_relay
