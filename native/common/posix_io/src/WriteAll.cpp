// writeAll and ReadyWriter: writev(2) loops that keep their place in an iovec array.
#include "posix_io/WriteAll.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace posix_io {
namespace {

constexpr std::size_t kMaxParts = 64;  // well under IOV_MAX everywhere

// At most limit bytes of parts, in a list that writev can take.
std::span<const iovec> leadingBytes(std::span<const iovec> parts, std::size_t limit,
                                    std::array<iovec, kMaxParts>& storage) {
  std::size_t count = 0;
  for (const iovec& part : parts) {
    if (count == storage.size() || limit == 0) break;
    const std::size_t length = std::min(part.iov_len, limit);
    storage[count++] = {part.iov_base, length};
    limit -= length;
  }
  return {storage.data(), count};
}

// Waits until the descriptor can be written to, or reports why it cannot (through write).
bool pollWritable(int fd, int timeoutMillis) {
  pollfd target{fd, POLLOUT, 0};
  int ready;
  while ((ready = ::poll(&target, 1, timeoutMillis)) < 0 && errno == EINTR) {
  }
  return ready != 0;  // an error here shows again as the write's own error
}

}  // namespace

std::span<iovec> skipWritten(std::span<iovec> parts, std::size_t written) {
  while (!parts.empty() && written >= parts.front().iov_len) {
    written -= parts.front().iov_len;
    parts = parts.subspan(1);
  }
  if (!parts.empty()) {
    parts.front().iov_base = static_cast<char*>(parts.front().iov_base) + written;
    parts.front().iov_len -= written;
  }
  while (!parts.empty() && parts.front().iov_len == 0) parts = parts.subspan(1);
  return parts;
}

int writeAll(int fd, std::string_view bytes) {
  iovec part{const_cast<char*>(bytes.data()), bytes.size()};
  return writeAll(fd, std::span<iovec>(&part, 1));
}

int writeAll(int fd, std::span<iovec> parts) {
  std::array<iovec, kMaxParts> storage;
  parts = skipWritten(parts, 0);
  while (!parts.empty()) {
    const auto next = leadingBytes(parts, SSIZE_MAX, storage);
    const ssize_t written = ::writev(fd, next.data(), static_cast<int>(next.size()));
    if (written == 0) return EIO;  // a device that takes nothing would spin here for good
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      pollWritable(fd, -1);
      continue;
    }
    parts = skipWritten(parts, static_cast<std::size_t>(written));
  }
  return 0;
}

ReadyWrite ReadyWriter::write(std::span<iovec>& parts) {
  ReadyWrite result;
  std::array<iovec, kMaxParts> storage;
  parts = skipWritten(parts, 0);
#ifdef RWF_NOWAIT
  // Where the system can write without waiting on request (pipes and sockets made as such), one
  // call does what a poll and a write do; EAGAIN from it may also mean "not supported here"
  // (regular files), which the poll below then tells apart from a full descriptor.
  while (!parts.empty() && !noWaitRefused_) {
    const auto next = leadingBytes(parts, SSIZE_MAX, storage);
    const ssize_t written =
        ::pwritev2(fd_, next.data(), static_cast<int>(next.size()), -1, RWF_NOWAIT);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      noWaitRefused_ = errno == EOPNOTSUPP || errno == EINVAL || errno == ESPIPE;
      if (noWaitRefused_) break;
      result.error = errno;
      return result;
    }
    result.written += static_cast<std::size_t>(written);
    parts = skipWritten(parts, static_cast<std::size_t>(written));
  }
#endif
  while (!parts.empty() && pollWritable(fd_, 0)) {
    const auto next = leadingBytes(parts, PIPE_BUF, storage);
    const ssize_t written = ::writev(fd_, next.data(), static_cast<int>(next.size()));
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) result.error = errno;
      break;
    }
    result.written += static_cast<std::size_t>(written);
    parts = skipWritten(parts, static_cast<std::size_t>(written));
  }
  return result;
}

}  // namespace posix_io
