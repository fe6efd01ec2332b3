// The record writer, byte for byte, on a redirected standard output.
#include <gtest/gtest.h>

#include "StandardStreamCapture.h"
#include "SysaudioRelay.h"

namespace sysaudio_relay {

namespace {

using Bytes = std::vector<uint8_t>;

// Pins the bytes that SysaudioRelay::writeFrame puts on standard output: a 4-byte length prefix, a
// 32-byte header, then the payload, with numbers in little-endian order. Each test goes through
// writtenRecord, which redirects the descriptor for a single call and returns what was captured.
// Fetching the bytes also restores the descriptor, so the assertions run with normal output back
// in place.
Bytes writtenRecord(const Bytes& payload, int64_t sampleRate, int64_t channels, int64_t formatTag,
                    uint64_t timestampNs) {
  StandardStreamCapture out(STDOUT_FILENO);
  SysaudioRelay::writeFrame(payload, sampleRate, channels, formatTag, timestampNs);
  return out.bytes();
}

TEST(WriteFrame, WorkedExampleByteForByte) {
  Bytes payload(4096);
  // The product wraps at 256 and the pattern repeats only every 256 bytes, so a payload shifted by
  // a few bytes would not compare equal.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7);
  Bytes record = writtenRecord(payload, 48000, 1, 2, 1'500'000'000);

  // The prefix counts what follows it, not itself: 32 + 4096 = 4128 = 0x1020, stored as 20 10 00
  // 00.
  const Bytes expectedStart{0x20, 0x10, 0x00, 0x00,                           // prefix
                            0x53, 0x41, 0x55, 0x44, 0x01, 0x00, 0x20, 0x00,   // SAUD 1 0 32
                            0x80, 0xBB, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00,   // 48000, 1, 2
                            0x00, 0x2F, 0x68, 0x59, 0x00, 0x00, 0x00, 0x00,   // 1.5e9 ns
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00};  // reserved, 4096
  // A fatal check, because the slices below would run past the end of a shorter record.
  ASSERT_EQ(record.size(), 36u + 4096u);
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 36), expectedStart);
  EXPECT_EQ(Bytes(record.begin() + 36, record.end()), payload);
}

TEST(WriteFrame, EmptyPayloadGivesA36ByteRecord) {
  Bytes record = writtenRecord({}, 16000, 2, 1, 0);
  ASSERT_EQ(record.size(), 36u);
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 4), (Bytes{32, 0, 0, 0}));
  EXPECT_EQ(Bytes(record.begin() + 20, record.begin() + 28), Bytes(8, 0));  // timestamp 0
  EXPECT_EQ(Bytes(record.begin() + 32, record.end()), Bytes(4, 0));
}

TEST(WriteFrame, FixedBytesAndReservedZerosWhateverTheArguments) {
  struct Case {
    int64_t sampleRate, channels, formatTag;
    uint64_t timestampNs;
  };
  // The first two rows are the smallest and largest values each field can hold; the reserved bytes
  // must stay zero beside neighbours of 255.
  for (const Case& c :
       {Case{0, 0, 0, 0}, Case{4294967295, 255, 255, UINT64_MAX}, Case{44100, 6, 1, 123456789}}) {
    Bytes record =
        writtenRecord(Bytes(10, 0xFF), c.sampleRate, c.channels, c.formatTag, c.timestampNs);
    ASSERT_EQ(record.size(), 46u);
    EXPECT_EQ(record[0], 42) << "prefix is payload + 32";
    EXPECT_EQ(Bytes(record.begin() + 4, record.begin() + 12),
              (Bytes{'S', 'A', 'U', 'D', 0x01, 0x00, 0x20, 0x00}));
    EXPECT_EQ(record[18], 0);
    EXPECT_EQ(record[19], 0);
    EXPECT_EQ(Bytes(record.begin() + 28, record.begin() + 32), Bytes(4, 0));
    EXPECT_EQ(record[16], uint8_t(c.channels));
    EXPECT_EQ(record[17], uint8_t(c.formatTag));
  }
}

TEST(WriteFrame, StereoInt16PayloadKeepsItsOrder) {
  Bytes payload;
  for (int instant = 0; instant < 480; ++instant) {
    for (int16_t sample : {int16_t(instant), int16_t(-instant)}) {  // L then R
      payload.push_back(uint8_t(sample));
      payload.push_back(uint8_t(uint16_t(sample) >> 8));
    }
  }
  Bytes record = writtenRecord(payload, 48000, 2, 1, 5);
  ASSERT_EQ(record.size(), 36u + 1920u);
  // 480 instants of 2 channels at 2 bytes give 1920 = 0x0780, low byte first.
  EXPECT_EQ(Bytes(record.begin() + 32, record.begin() + 36), (Bytes{0x80, 0x07, 0, 0}));
  EXPECT_EQ(Bytes(record.begin() + 36, record.end()), payload);
}

TEST(WriteFrame, ArgumentsOutsideTheRecordWriteNothing) {
  struct Case {
    const char* name;
    int64_t sampleRate, channels, formatTag;
  };
  // Each row puts one field just outside its range, for example 256 where 255 is accepted above.
  // Empty output means that not even the prefix was written.
  for (const Case& c :
       {Case{"negative rate", -1, 1, 1}, Case{"rate over 32 bits", 4294967296, 1, 1},
        Case{"negative channels", 48000, -1, 1}, Case{"256 channels", 48000, 256, 1},
        Case{"negative tag", 48000, 1, -1}, Case{"tag 256", 48000, 1, 256}}) {
    EXPECT_TRUE(writtenRecord(Bytes(8, 1), c.sampleRate, c.channels, c.formatTag, 0).empty())
        << c.name;
  }
}

}  // namespace

}  // namespace sysaudio_relay
