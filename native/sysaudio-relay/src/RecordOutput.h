// The relay's record stream on a file descriptor: each record goes out whole and in order,
// written at once while the descriptor takes it, otherwise kept in a bounded backlog that a
// writer thread sends as soon as the descriptor is writable again.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "posix_io/WriteAll.h"

namespace sysaudio_relay {

class RecordOutput {
 public:
  // Called once, with the output's lock held, when the descriptor is gone for good (EPIPE,
  // EBADF); nothing is written afterwards.
  using LostHandler = std::function<void(int error)>;

  // A backlog that would pass backlogBytes loses its oldest whole records, so that a reader
  // that stops costs bounded memory and, when it reads again, sees the loss as a gap in the
  // records' timestamps.
  RecordOutput(int fd, std::size_t backlogBytes, LostHandler onLost);
  ~RecordOutput();
  RecordOutput(const RecordOutput&) = delete;
  RecordOutput& operator=(const RecordOutput&) = delete;

  // One record, head then payload. Never waits for the descriptor. A write error other than
  // a lost descriptor drops the record.
  void write(std::span<const uint8_t> head, std::span<const uint8_t> payload);

 private:
  struct Pending {
    std::vector<uint8_t> bytes;  // the whole record
    std::size_t sent = 0;        // a record begun is always finished, never dropped
  };

  void keep(std::span<const uint8_t> head, std::span<const uint8_t> payload, std::size_t sent);
  void makeRoomFor(std::size_t bytes);
  void sendBacklog();
  bool failed(int error);
  void startWriter();
  void runWriter();
  void wakeWriter() const;

  const int fd_;
  posix_io::ReadyWriter output_;  // used under mutex_
  const std::size_t backlogBytes_;
  LostHandler onLost_;
  std::mutex mutex_;
  // Guarded by mutex_; a descriptor write happens only under it, and never blocks.
  std::deque<Pending> backlog_;
  std::size_t backlogSize_ = 0;
  bool lost_ = false;
  bool stopping_ = false;
  int wakePipe_[2] = {-1, -1};  // wakes the writer for new backlog and for stopping
  std::thread writer_;          // started when the backlog is first needed
};

}  // namespace sysaudio_relay
