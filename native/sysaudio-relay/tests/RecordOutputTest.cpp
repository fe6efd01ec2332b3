// The record output against a real pipe: a reader that stalls loses the oldest whole records,
// never part of one; a reader that is gone is reported once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "RecordOutput.h"

namespace sysaudio_relay {

namespace {

using Bytes = std::vector<uint8_t>;
// Drives RecordOutput through a real pipe with records of 8 + 500 = 508 bytes. writeRecord derives
// the payload from the sequence number, so readRecordsUntil can rebuild records from the byte
// stream and detect one that was cut or mixed with another. The tests write and read on one
// thread, so the stalled reader is simply a pipe nobody has read yet.
constexpr size_t kHeadBytes = 8;  // a length and a sequence number
constexpr size_t kPayloadBytes = 500;
constexpr size_t kRecordBytes = kHeadBytes + kPayloadBytes;

struct Pipe {
  // A value of -1 marks an end the destructor must not close.
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read = fds[0];
    write = fds[1];
    ::fcntl(write, F_SETPIPE_SZ, 4096);
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

void writeRecord(RecordOutput& output, uint32_t sequence) {
  uint8_t head[kHeadBytes];
  const uint32_t length = kPayloadBytes;
  std::memcpy(head, &length, 4);
  std::memcpy(head + 4, &sequence, 4);
  const Bytes payload(kPayloadBytes, uint8_t(sequence));
  output.write(head, payload);
}

// Sequence numbers of the records read until the one numbered last, checking each is whole.
std::vector<uint32_t> readRecordsUntil(int fd, uint32_t last) {
  std::vector<uint32_t> sequences;
  Bytes stream;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sequences.empty() || sequences.back() != last) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "record " << last << " never came";
      break;
    }
    pollfd readable{fd, POLLIN, 0};
    // The short timeout brings the loop back to the deadline check when no data arrives.
    if (::poll(&readable, 1, 100) <= 0) continue;
    // 333 does not divide 508, so records straddle reads and the unfinished tail has to wait in
    // stream.
    uint8_t chunk[333];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    stream.insert(stream.end(), chunk, chunk + n);
    while (stream.size() >= kRecordBytes) {
      uint32_t length, sequence;
      std::memcpy(&length, stream.data(), 4);
      std::memcpy(&sequence, stream.data() + 4, 4);
      EXPECT_EQ(length, kPayloadBytes) << "a record was cut";
      EXPECT_EQ(Bytes(stream.begin() + kHeadBytes, stream.begin() + kRecordBytes),
                Bytes(kPayloadBytes, uint8_t(sequence)));
      sequences.push_back(sequence);
      stream.erase(stream.begin(), stream.begin() + kRecordBytes);
    }
  }
  return sequences;
}

TEST(RecordOutput, AStalledReaderLosesTheOldestWholeRecordsAndMemoryStaysBounded) {
  constexpr size_t kBacklogRecords = 10;
  for (bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking ? "non-blocking pipe" : "blocking pipe");
    Pipe pipe;
    if (nonBlocking) ::fcntl(pipe.write, F_SETFL, ::fcntl(pipe.write, F_GETFL) | O_NONBLOCK);
    // Declared after pipe, so it is destroyed while the descriptors are still open.
    RecordOutput output(pipe.write, kBacklogRecords * kRecordBytes, nullptr);
    constexpr uint32_t kLast = 99;
    // All 100 records, 50800 bytes, are written before anything is read; a write that waited for
    // the reader would hang here.
    for (uint32_t sequence = 0; sequence <= kLast; ++sequence) writeRecord(output, sequence);

    const std::vector<uint32_t> received = readRecordsUntil(pipe.read, kLast);
    ASSERT_FALSE(received.empty());
    // What the pipe took at once, then at most the backlog: the newest records.
    EXPECT_LE(received.size(), 4096 / kRecordBytes + 1 + kBacklogRecords);
    EXPECT_GE(received.size(), kBacklogRecords);
    // Gaps are allowed, but repeats and reordering are not.
    for (size_t i = 1; i < received.size(); ++i) EXPECT_GT(received[i], received[i - 1]);
    EXPECT_EQ(received.front(), 0u) << "the first record was out before the reader stalled";
    // The tenth record from the end must be 90. With the strict increase up to 99, that makes the
    // last ten exactly 90 to 99.
    EXPECT_EQ(received[received.size() - kBacklogRecords], kLast + 1 - kBacklogRecords);
  }
}

TEST(RecordOutput, AGoneReaderIsReportedOnceAndNothingIsWrittenAfterwards) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  std::vector<int> errors;
  RecordOutput output(pipe.write, 100 * kRecordBytes, [&](int error) { errors.push_back(error); });
  writeRecord(output, 0);
  ::close(pipe.read);
  // Keeps the destructor from closing the same descriptor number twice.
  pipe.read = -1;
  // Four writes follow the close, yet a single EPIPE is expected. SIGPIPE has to be ignored for
  // this, since its default action would end the process.
  for (uint32_t sequence = 1; sequence < 5; ++sequence) writeRecord(output, sequence);
  EXPECT_EQ(errors, std::vector<int>{EPIPE});
}

}  // namespace

}  // namespace sysaudio_relay
