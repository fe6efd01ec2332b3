// RecordOutput: direct writes while the descriptor is writable, a bounded backlog that drops
// its oldest records, and the writer thread that waits with poll(2) to send the backlog.
#include "RecordOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace sysaudio_relay {

namespace {

// The iovec base is not const, so the cast is needed; the parts are only handed to output_.write,
// which reads from them.
iovec partOf(std::span<const uint8_t> bytes) {
  return {const_cast<uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace

RecordOutput::RecordOutput(int fd, std::size_t backlogBytes, LostHandler onLost)
    : fd_(fd), output_(fd), backlogBytes_(backlogBytes), onLost_(std::move(onLost)) {}

// The lock is released before join, because runWriter needs mutex_ to see stopping_ and leave its
// loop. Records still in the backlog are discarded, not sent.
RecordOutput::~RecordOutput() {
  if (writer_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wakeWriter();
    writer_.join();
  }
  for (int fd : wakePipe_) {
    if (fd >= 0) ::close(fd);
  }
}

void RecordOutput::write(std::span<const uint8_t> head, std::span<const uint8_t> payload) {
  std::lock_guard lock(mutex_);
  if (lost_) return;
  std::size_t sent = 0;
  // A direct write is allowed only with an empty backlog; otherwise this record would overtake
  // older ones or land inside one half sent.
  if (backlog_.empty()) {
    std::array<iovec, 2> parts{partOf(head), partOf(payload)};
    std::span<iovec> rest(parts);
    const posix_io::ReadyWrite result = output_.write(rest);
    if (result.error && failed(result.error)) return;
    if (rest.empty() || result.error) return;  // all out, or dropped after an error
    sent = result.written;
  }
  // If 1000 bytes of a 1956-byte record went out, the whole record is kept with sent = 1000 and
  // the writer resumes there.
  keep(head, payload, sent);
}

void RecordOutput::keep(std::span<const uint8_t> head, std::span<const uint8_t> payload,
                        std::size_t sent) {
  Pending pending;
  pending.bytes.reserve(head.size() + payload.size());
  pending.bytes.assign(head.begin(), head.end());
  pending.bytes.insert(pending.bytes.end(), payload.begin(), payload.end());
  pending.sent = sent;
  makeRoomFor(pending.bytes.size());
  const bool wasEmpty = backlog_.empty();
  backlogSize_ += pending.bytes.size();
  backlog_.push_back(std::move(pending));
  // With older records waiting, the writer is already due to poll the descriptor, so only the step
  // from empty to non-empty needs a wake-up.
  if (!wasEmpty) return;
  if (!writer_.joinable()) startWriter();
  wakeWriter();
}

// Sizes count whole records, sent bytes included. With a limit of 576000 and records of 1956
// bytes, 294 fit and the 295th pushes out the oldest. When nothing more can be dropped, the new
// record is kept even above the limit.
void RecordOutput::makeRoomFor(std::size_t bytes) {
  while (backlogSize_ + bytes > backlogBytes_) {
    auto oldest = backlog_.begin();
    if (oldest != backlog_.end() && oldest->sent > 0) ++oldest;  // under way: finish it
    if (oldest == backlog_.end()) return;
    backlogSize_ -= oldest->bytes.size();
    backlog_.erase(oldest);
  }
}

// Gives true when the output is lost; any other error has cost the record being written.
bool RecordOutput::failed(int error) {
  if (error != EPIPE && error != EBADF) return false;
  lost_ = true;
  backlog_.clear();
  backlogSize_ = 0;
  if (onLost_) onLost_(error);
  return true;
}

// Runs with mutex_ held. After a lost output, failed has cleared the backlog and front dangles,
// hence the immediate return.
void RecordOutput::sendBacklog() {
  while (!backlog_.empty()) {
    Pending& front = backlog_.front();
    iovec part{front.bytes.data() + front.sent, front.bytes.size() - front.sent};
    std::span<iovec> rest(&part, 1);
    const posix_io::ReadyWrite result = output_.write(rest);
    front.sent += result.written;
    if (result.error && failed(result.error)) return;
    if (!rest.empty() && !result.error) return;  // full: wait until writable
    backlogSize_ -= front.bytes.size();
    backlog_.pop_front();
  }
}

void RecordOutput::startWriter() {
  if (::pipe(wakePipe_) != 0) throw std::runtime_error("no pipe for the record writer");
  // Non-blocking ends let the drain loop in runWriter stop at an empty pipe and keep wakeWriter
  // from stalling a caller that holds mutex_.
  for (int fd : wakePipe_) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  writer_ = std::thread([this] { runWriter(); });
}

void RecordOutput::wakeWriter() const {
  const char byte = 0;
  // A full wake pipe already holds a wake-up.
  while (::write(wakePipe_[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

void RecordOutput::runWriter() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // The descriptor is polled only while records wait; an idle writable one would make poll
    // return at once, over and over.
    const bool waiting = !backlog_.empty() && !lost_;
    lock.unlock();
    std::array<pollfd, 2> watched{pollfd{wakePipe_[0], POLLIN, 0}, pollfd{fd_, POLLOUT, 0}};
    while (::poll(watched.data(), waiting ? 2 : 1, -1) < 0 && errno == EINTR) {
    }
    char drained[64];
    // Draining comes before locking: a wake-up sent later stays in the pipe for the next poll, so
    // none is missed.
    while (::read(wakePipe_[0], drained, sizeof drained) > 0) {
    }
    lock.lock();
    if (!stopping_ && !lost_) sendBacklog();
  }
}

}  // namespace sysaudio_relay
