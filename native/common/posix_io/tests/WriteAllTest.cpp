// The write loops against real pipes: a reader that takes a few bytes at a time, blocking and
// non-blocking ends and one opened by name (which refuses RWF_NOWAIT), a full pipe, a pipe
// without reader.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "posix_io/WriteAll.h"

namespace posix_io {
namespace {

using Bytes = std::vector<uint8_t>;

enum class WriteEnd { Blocking, NonBlocking, OpenedByName };

// A pipe of the smallest size, so that records larger than it need many partial writes.
struct Pipe {
  int read = -1, write = -1;
  explicit Pipe(WriteEnd end) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read = fds[0];
    write = fds[1];
    ::fcntl(write, F_SETPIPE_SZ, 4096);
    if (end == WriteEnd::NonBlocking) ::fcntl(write, F_SETFL, ::fcntl(write, F_GETFL) | O_NONBLOCK);
    if (end == WriteEnd::OpenedByName) {
      // As a shell's "> /dev/fd/N" or a named pipe: another open file of the same pipe.
      const int named = ::open(("/proc/self/fd/" + std::to_string(write)).c_str(), O_WRONLY);
      if (named < 0) throw std::runtime_error("open by name");
      ::close(write);
      write = named;
    }
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  void closeReader() {
    ::close(read);
    read = -1;
  }
  // Everything until the writer closes, taken a few bytes per read.
  Bytes drainSlowly() const {
    Bytes out;
    uint8_t chunk[7];
    ssize_t n;
    while ((n = ::read(read, chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + n);
    return out;
  }
  Bytes readAvailable() const {
    const int flags = ::fcntl(read, F_GETFL);
    ::fcntl(read, F_SETFL, flags | O_NONBLOCK);
    Bytes out, chunk(65536);
    ssize_t n;
    while ((n = ::read(read, chunk.data(), chunk.size())) > 0) {
      out.insert(out.end(), chunk.begin(), chunk.begin() + n);
    }
    ::fcntl(read, F_SETFL, flags);
    return out;
  }
};

// Records as a writer hands them over: a 36-byte head and a payload, each with its own bytes.
struct Records {
  std::vector<Bytes> pieces;
  explicit Records(std::initializer_list<size_t> payloadSizes) {
    uint8_t next = 0;
    for (size_t size : payloadSizes) {
      for (size_t length : {size_t(36), size}) {
        Bytes piece(length);
        for (auto& byte : piece) byte = next += 13;
        pieces.push_back(std::move(piece));
      }
    }
  }
  std::vector<iovec> parts() {
    std::vector<iovec> out;
    for (Bytes& piece : pieces) out.push_back({piece.data(), piece.size()});
    return out;
  }
  Bytes joined() const {
    Bytes out;
    for (const Bytes& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
    return out;
  }
};

class WriteLoops : public ::testing::TestWithParam<WriteEnd> {
 protected:
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }
};

TEST_P(WriteLoops, WriteAllKeepsEveryByteInOrderAgainstASlowReader) {
  Pipe pipe(GetParam());
  Records records({1920, 0, 100000, 5, 4060});
  Bytes received;
  std::thread reader([&] { received = pipe.drainSlowly(); });
  auto parts = records.parts();
  EXPECT_EQ(writeAll(pipe.write, parts), 0);
  EXPECT_EQ(writeAll(pipe.write, "and a line\n"), 0);
  ::close(pipe.write);
  pipe.write = -1;
  reader.join();
  Bytes expected = records.joined();
  for (char c : std::string_view("and a line\n")) expected.push_back(uint8_t(c));
  EXPECT_EQ(received, expected);
}

TEST_P(WriteLoops, AReadyWriterStopsAtAFullPipeAndContinuesWhereItStopped) {
  Pipe pipe(GetParam());
  ReadyWriter writer(pipe.write);
  Records records({1920, 30000});
  auto parts = records.parts();
  std::span<iovec> rest(parts);
  Bytes received;
  size_t total = 0;
  for (int round = 0; !rest.empty(); ++round) {
    ASSERT_LT(round, 1000) << "no progress";
    const ReadyWrite result = writer.write(rest);  // never blocks, or the test hangs
    EXPECT_EQ(result.error, 0);
    total += result.written;
    const Bytes chunk = pipe.readAvailable();
    received.insert(received.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(total, records.joined().size());
  EXPECT_EQ(received, records.joined());
}

TEST_P(WriteLoops, AGoneReaderIsReportedAsBrokenPipe) {
  Pipe pipe(GetParam());
  pipe.closeReader();
  Records records({1920});
  auto parts = records.parts();
  std::span<iovec> rest(parts);
  EXPECT_EQ(ReadyWriter(pipe.write).write(rest).error, EPIPE);
  parts = records.parts();
  EXPECT_EQ(writeAll(pipe.write, parts), EPIPE);
  EXPECT_EQ(writeAll(-1, "line\n"), EBADF);
}

INSTANTIATE_TEST_SUITE_P(WriteEnds, WriteLoops,
                         ::testing::Values(WriteEnd::Blocking, WriteEnd::NonBlocking,
                                           WriteEnd::OpenedByName),
                         [](const auto& test) {
                           switch (test.param) {
                             case WriteEnd::Blocking:
                               return "Blocking";
                             case WriteEnd::NonBlocking:
                               return "NonBlocking";
                             case WriteEnd::OpenedByName:
                               return "OpenedByName";
                           }
                           return "";
                         });

}  // namespace
}  // namespace posix_io
