// Write loops over write(2) and writev(2) that continue after short writes and interruptions,
// at the right byte of the right iovec, so that bytes handed over together stay in order.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <span>
#include <string_view>

namespace posix_io {

// Writes every byte. A non-blocking descriptor that is full is waited for with poll(2).
// Gives 0, or the errno of the first error other than EINTR and EAGAIN.
int writeAll(int fd, std::string_view bytes);
int writeAll(int fd, std::span<iovec> parts);

struct ReadyWrite {
  std::size_t written = 0;
  int error = 0;  // 0 when it stopped because the descriptor was full or all was written
};

// Writes to one descriptor only while it takes bytes at once, so that even a blocking descriptor
// never blocks: each write either asks the system not to wait (pwritev2 with RWF_NOWAIT), or
// follows a poll(2) that found the descriptor writable (or broken, to learn the error) and
// carries at most PIPE_BUF bytes, which a writable pipe always takes whole. Once the descriptor
// has refused RWF_NOWAIT (a regular file, a pipe opened by its name), it is not asked again.
class ReadyWriter {
 public:
  explicit ReadyWriter(int fd) : fd_(fd) {}

  // parts is moved past what was written, ready for the next call.
  ReadyWrite write(std::span<iovec>& parts);

 private:
  int fd_;
  bool noWaitRefused_ = false;
};

// Moves parts past written bytes: whole iovecs are emptied, the one cut in the middle starts
// at its first unwritten byte. Gives the parts that still hold bytes.
std::span<iovec> skipWritten(std::span<iovec> parts, std::size_t written);

}  // namespace posix_io
