// SysaudioRelay::writeFrame: builds the length prefix and the 32-byte "SAUD" header and hands
// them with the payload to standard output's record stream (writev(2), no stdio buffering).
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "RecordOutput.h"
#include "StatusLine.h"
#include "SysaudioRelay.h"

namespace sysaudio_relay {

namespace {

constexpr size_t kPrefixLength = 4;
constexpr size_t kHeaderLength = 32;
// Three seconds of what the relay captures (48000 Hz, one float32 channel) wait for a reader
// that does not keep up; older audio is dropped.
constexpr size_t kBacklogBytes = size_t{3} * 48000 * 4;
constexpr uint64_t kMaxPayloadLength = std::numeric_limits<uint32_t>::max() - kHeaderLength;

template <typename Bytes>
void putLittleEndian(Bytes& bytes, size_t offset, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

bool fitsRecord(std::span<const uint8_t> data, int64_t sampleRate, int64_t channels,
                int64_t formatTag) {
  return data.size() <= kMaxPayloadLength && sampleRate >= 0 &&
         sampleRate <= std::numeric_limits<uint32_t>::max() && channels >= 0 && channels <= 255 &&
         formatTag >= 0 && formatTag <= 255;
}

// Records are written on the capture's thread, where the sound library blocks signals, so a
// broken pipe leaves SIGPIPE pending there: unblocked, it ends the process as the system would
// on any other thread, unless it is ignored.
void endBySigpipeUnlessIgnored() {
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_UNBLOCK, &pipeSignal, nullptr);
  ::raise(SIGPIPE);
}

// The records are the relay's only purpose: once standard output is gone, the process ends,
// with status 1 when SIGPIPE is ignored.
RecordOutput& standardOutput() {
  static RecordOutput output(STDOUT_FILENO, kBacklogBytes, [](int error) {
    if (error == EPIPE) endBySigpipeUnlessIgnored();
    writeStatusLine(std::string("ERROR: ") + std::strerror(error));
    std::_Exit(1);
  });
  return output;
}

}  // namespace

void SysaudioRelay::writeFrame(std::span<const uint8_t> data, int64_t sampleRate, int64_t channels,
                               int64_t formatTag, uint64_t timestampNs) {
  if (!fitsRecord(data, sampleRate, channels, formatTag)) return;

  // The prefix and the header, which starts at offset 4 of the record.
  std::array<uint8_t, kPrefixLength + kHeaderLength> head{0, 0, 0, 0, 'S', 'A', 'U', 'D', 0x01};
  putLittleEndian(head, 0, kHeaderLength + data.size(), 4);
  putLittleEndian(head, 10, kHeaderLength, 2);
  putLittleEndian(head, 12, static_cast<uint64_t>(sampleRate), 4);
  putLittleEndian(head, 16, static_cast<uint64_t>(channels), 1);
  putLittleEndian(head, 17, static_cast<uint64_t>(formatTag), 1);
  // bytes 18-19 and 28-31 stay zero (reserved)
  putLittleEndian(head, 20, timestampNs, 8);
  putLittleEndian(head, 32, data.size(), 4);

  standardOutput().write(head, data);
}

}  // namespace sysaudio_relay
