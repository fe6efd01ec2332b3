// SysaudioRelay::writeFrame: builds the length prefix and the 32-byte "SAUD" header and writes
// prefix, header and payload straight to standard output (write(2), no stdio buffering).
#include <unistd.h>

#include <array>
#include <limits>

#include "SysaudioRelay.h"
#include "WriteAll.h"

namespace {

constexpr size_t kHeaderLength = 32;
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

}  // namespace

void SysaudioRelay::writeFrame(std::span<const uint8_t> data, int64_t sampleRate,
                               int64_t channels, int64_t formatTag, uint64_t timestampNs) {
  if (!fitsRecord(data, sampleRate, channels, formatTag)) return;

  std::array<uint8_t, kHeaderLength> header{'S', 'A', 'U', 'D', 0x01, 0x00};
  putLittleEndian(header, 6, kHeaderLength, 2);
  putLittleEndian(header, 8, static_cast<uint64_t>(sampleRate), 4);
  putLittleEndian(header, 12, static_cast<uint64_t>(channels), 1);
  putLittleEndian(header, 13, static_cast<uint64_t>(formatTag), 1);
  // bytes 14-15 and 24-27 stay zero (reserved)
  putLittleEndian(header, 16, timestampNs, 8);
  putLittleEndian(header, 28, data.size(), 4);

  std::array<uint8_t, 4> prefix{};
  putLittleEndian(prefix, 0, kHeaderLength + data.size(), 4);

  // Three writes; a short one is completed so that a record is never cut, a failed one dropped.
  writeAll(STDOUT_FILENO, prefix.data(), prefix.size());
  writeAll(STDOUT_FILENO, header.data(), header.size());
  writeAll(STDOUT_FILENO, data.data(), data.size());
}
