// Redirects a standard file descriptor into a memory file for the life of the object.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace sysaudio_relay {

class StandardStreamCapture {
 public:
  explicit StandardStreamCapture(int fd) : fd_(fd) {
    fflush(nullptr);
    saved_ = dup(fd_);
    file_ = memfd_create("captured", 0);
    dup2(file_, fd_);
  }
  ~StandardStreamCapture() { restore(); }
  StandardStreamCapture(const StandardStreamCapture&) = delete;
  StandardStreamCapture& operator=(const StandardStreamCapture&) = delete;

  // Puts the descriptor back and gives everything written to it.
  std::vector<uint8_t> bytes() {
    restore();
    std::vector<uint8_t> out(static_cast<size_t>(lseek(file_, 0, SEEK_END)));
    if (pread(file_, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) out.clear();
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }

  int fd_;
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace sysaudio_relay
