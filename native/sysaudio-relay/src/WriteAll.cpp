// writeAll: the write(2) loop shared by the record writer and the status lines.
#include "WriteAll.h"

#include <unistd.h>

#include <cerrno>

void writeAll(int fd, const void* bytes, std::size_t length) {
  const auto* next = static_cast<const char*>(bytes);
  while (length > 0) {
    ssize_t written = ::write(fd, next, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    next += written;
    length -= static_cast<std::size_t>(written);
  }
}
