// writeStatusLine: one write(2) of the line to standard error.
#include "StatusLine.h"

#include <unistd.h>

#include "posix_io/WriteAll.h"

namespace sysaudio_relay {

void writeStatusLine(const std::string& text) { posix_io::writeAll(STDERR_FILENO, text + "\n"); }

}  // namespace sysaudio_relay
