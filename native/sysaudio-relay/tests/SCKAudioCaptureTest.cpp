// The sample handler's rules and the buffer-list flattening, as one table, plus start/stop over
// a fake stream.
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "FakeAudioStream.h"
#include "SCKAudioCapture.h"

namespace sysaudio_relay {

namespace {

using Bytes = std::vector<uint8_t>;

// Feeds hand-built sample buffers to SCKAudioCapture::handleSampleBuffer and compares what reaches
// onAudioData, then exercises start and stop over a fake stream. A table row travels from Case to
// SampleBuffer, through the handler, and comes back as a Delivered, or as nothing when no callback
// is expected. The audio buffers hold pointers into the row's own bytes, so those bytes must
// outlive the handler call.
struct Delivered {
  Bytes data;
  int64_t sampleRate, channels, formatTag;
  uint64_t timestampNs;
};

// Gives the raw in-memory bytes of the floats, 4 per value, since the handler works on bytes.
Bytes floats(std::initializer_list<float> values) {
  Bytes bytes(values.size() * 4);
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return bytes;
}

Bytes counting(size_t size, uint8_t start) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(start + i);
  return bytes;
}

const StreamDescription kFloatMono{48000, kAudioFormatFlagIsFloat, 1, 32};
const StreamDescription kFloatStereo{48000, kAudioFormatFlagIsFloat, 2, 32};

struct Case {
  const char* name;
  // Without a description the defaults apply. Tag 2 is expected only for 32-bit float; 64-bit
  // float and int16 both give tag 1.
  std::optional<StreamDescription> description;
  std::vector<std::optional<Bytes>> buffers;  // nullopt: a buffer without data
  // Validity, value and timescale. Nanoseconds are value * 1e9 / timescale, so 3/2 gives
  // 1'500'000'000 and 1/3 gives 333'333'333. An invalid or negative time, a zero timescale or a
  // result that does not fit gives 0, and the audio is still delivered.
  PresentationTime time;
  std::optional<Delivered> expected;  // nullopt: no callback
};

// Several buffers are merged one sample at a time, up to the shortest buffer that has bytes: 4
// floats beside 1 float give a single pair. A buffer with a null pointer or zero bytes does not
// shorten the result; its places stay zero, as in 1, 0, 5, 2, 0, 6. The reported channel count
// comes from the description or the default, not from the number of buffers, so two buffers
// without a description are interleaved and still reported as 1 channel.
std::vector<Case> cases() {
  Bytes block4096 = counting(4096, 0);
  Bytes left = floats({1, 2, 3}), right = floats({-1, -2, -3});
  return {
      {"single float buffer is passed on unchanged with tag 2",
       kFloatMono,
       {block4096},
       {true, 3, 2},
       Delivered{block4096, 48000, 1, 2, 1'500'000'000}},
      {"two buffers are interleaved",
       kFloatStereo,
       {left, right},
       {true, 0, 1},
       Delivered{floats({1, -1, 2, -2, 3, -3}), 48000, 2, 2, 0}},
      {"unequal buffers are cut to the shorter",
       kFloatStereo,
       {floats({1, 2, 3, 4}), floats({9})},
       {true, 0, 1},
       Delivered{floats({1, 9}), 48000, 2, 2, 0}},
      {"middle buffer without data leaves zeros",
       StreamDescription{48000, kAudioFormatFlagIsFloat, 3, 32},
       {floats({1, 2}), std::nullopt, floats({5, 6})},
       {true, 0, 1},
       Delivered{floats({1, 0, 5, 2, 0, 6}), 48000, 3, 2, 0}},
      {"zero-byte single buffer gives nothing", kFloatMono, {Bytes{}}, {true, 0, 1}, std::nullopt},
      {"no buffers gives nothing", kFloatMono, {}, {true, 0, 1}, std::nullopt},
      {"no description: 48000 Hz, 1 channel, tag 1, 2-byte samples",
       std::nullopt,
       {Bytes{1, 2, 3, 4}, Bytes{5, 6, 7, 8}},
       {false, 0, 0},
       Delivered{Bytes{1, 2, 5, 6, 3, 4, 7, 8}, 48000, 1, 1, 0}},
      {"int16 description gives tag 1",
       StreamDescription{44100, 0, 2, 16},
       {Bytes{1, 2, 3, 4}},
       {true, 2, 1},
       Delivered{Bytes{1, 2, 3, 4}, 44100, 2, 1, 2'000'000'000}},
      {"float64 description gives tag 1",
       StreamDescription{48000, kAudioFormatFlagIsFloat, 1, 64},
       {Bytes{1, 2}},
       {true, 0, 1},
       Delivered{Bytes{1, 2}, 48000, 1, 1, 0}},
      {"invalid time gives 0",
       kFloatMono,
       {Bytes{1, 2, 3, 4}},
       {false, 7, 1},
       Delivered{Bytes{1, 2, 3, 4}, 48000, 1, 2, 0}},
      {"negative time gives 0",
       kFloatMono,
       {Bytes{1, 2, 3, 4}},
       {true, -1, 1},
       Delivered{Bytes{1, 2, 3, 4}, 48000, 1, 2, 0}},
      {"a time without a timescale gives 0",
       kFloatMono,
       {Bytes{1, 2, 3, 4}},
       {true, 1, 0},
       Delivered{Bytes{1, 2, 3, 4}, 48000, 1, 2, 0}},
      {"time beyond 64 bits of nanoseconds gives 0",
       kFloatMono,
       {Bytes{1, 2, 3, 4}},
       {true, std::numeric_limits<int64_t>::max(), 1},
       Delivered{Bytes{1, 2, 3, 4}, 48000, 1, 2, 0}},
      {"nanoseconds pass through exactly",
       kFloatMono,
       {Bytes{1, 2, 3, 4}},
       {true, 123'456'789'012'345'678, 1'000'000'000},
       Delivered{Bytes{1, 2, 3, 4}, 48000, 1, 2, 123'456'789'012'345'678}},
      {"a third of a second is truncated toward zero",
       kFloatMono,
       {Bytes{1, 2, 3, 4}},
       {true, 1, 3},
       Delivered{Bytes{1, 2, 3, 4}, 48000, 1, 2, 333'333'333}},
      {"48000.9 Hz is passed on as 48000",
       StreamDescription{48000.9, kAudioFormatFlagIsFloat, 1, 32},
       {Bytes{1, 2, 3, 4}},
       {true, 0, 1},
       Delivered{Bytes{1, 2, 3, 4}, 48000, 1, 2, 0}},
      {"a rate that is not a number is passed on as 0",
       StreamDescription{std::nan(""), 0, 1, 16},
       {Bytes{1, 2}},
       {true, 0, 1},
       Delivered{Bytes{1, 2}, 0, 1, 1, 0}},
      {"buffers shorter than one sample give nothing",
       kFloatStereo,
       {Bytes{1, 2}, Bytes{3, 4}},
       {true, 0, 1},
       std::nullopt},
      {"a zero-byte buffer with a data pointer is left as zeros",
       std::nullopt,
       {Bytes{1, 2}, Bytes{}},
       {true, 0, 1},
       Delivered{Bytes{1, 2, 0, 0}, 48000, 1, 1, 0}},
  };
}

TEST(SampleHandler, Table) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    SampleBuffer buffer;
    buffer.description = c.description;
    buffer.presentationTime = c.time;
    // An empty vector may return a null data pointer, which would turn the zero-byte case into the
    // case without data. This address keeps the two apart.
    static const uint8_t kSomewhere = 0;
    std::vector<AudioBuffer> list;
    for (const auto& bytes : c.buffers) {
      if (!bytes) {
        // Claims 8 bytes, the same as its two-float neighbours, although the pointer is null.
        list.push_back({1, 8, nullptr});
      } else {
        list.push_back({1, uint32_t(bytes->size()), bytes->empty() ? &kSomewhere : bytes->data()});
      }
    }
    buffer.bufferList = list;

    // No stream is needed, because the handler is called directly and start is not.
    SCKAudioCapture capture(nullptr);
    std::vector<Delivered> delivered;
    capture.onAudioData = [&](std::span<const uint8_t> data, int64_t rate, int64_t channels,
                              int64_t tag, uint64_t ns) {
      // Copies the bytes, since the span does not own them.
      delivered.push_back({Bytes(data.begin(), data.end()), rate, channels, tag, ns});
    };
    capture.handleSampleBuffer(buffer, StreamOutputType::Audio);

    // Exactly one callback or none; the checks below index the first entry and rely on this.
    ASSERT_EQ(delivered.size(), c.expected ? 1u : 0u);
    if (!c.expected) continue;
    EXPECT_EQ(delivered[0].data, c.expected->data);
    EXPECT_EQ(delivered[0].sampleRate, c.expected->sampleRate);
    EXPECT_EQ(delivered[0].channels, c.expected->channels);
    EXPECT_EQ(delivered[0].formatTag, c.expected->formatTag);
    EXPECT_EQ(delivered[0].timestampNs, c.expected->timestampNs);
  }
}

TEST(SampleHandler, IgnoresOtherOutputsInvalidBuffersAndMissingLists) {
  Bytes bytes{1, 2, 3, 4};
  SampleBuffer good;
  good.description = kFloatMono;
  good.bufferList = std::vector<AudioBuffer>{{1, 4, bytes.data()}};
  // This copy and the next differ from the good buffer in one field each, so a rejection can have
  // only one cause.
  SampleBuffer invalid = good;
  invalid.valid = false;
  SampleBuffer withoutList = good;
  // A missing list, unlike the empty list covered in the table.
  withoutList.bufferList.reset();

  SCKAudioCapture capture(nullptr);
  int calls = 0;
  capture.onAudioData = [&](auto, auto, auto, auto, auto) { ++calls; };
  capture.handleSampleBuffer(good, StreamOutputType::Screen);
  capture.handleSampleBuffer(invalid, StreamOutputType::Audio);
  capture.handleSampleBuffer(withoutList, StreamOutputType::Audio);
  EXPECT_EQ(calls, 0);
  // The control: the unchanged buffer does get through, so the zero above is not due to a bad
  // fixture.
  capture.handleSampleBuffer(good, StreamOutputType::Audio);
  EXPECT_EQ(calls, 1);
}

TEST(SCKAudioCapture, StartsAudioAt48000HzMonoAndReportsStreamFailures) {
  // The fake shares this object with the test, which can still inspect and drive the stream after
  // the capture has taken ownership of the fake. It is declared first so that it outlives the
  // capture.
  FakeAudioStream::Script script;
  SCKAudioCapture capture(std::make_unique<FakeAudioStream>(script));
  std::vector<std::string> errors;
  capture.onError = [&](const std::string& text) { errors.push_back(text); };
  int blocks = 0;
  capture.onAudioData = [&](auto, auto, auto, auto, auto) { ++blocks; };

  // start returns an optional error, so an empty result means success.
  ASSERT_FALSE(capture.start());
  ASSERT_TRUE(script.configuration);
  EXPECT_TRUE(script.configuration->capturesAudio);
  EXPECT_EQ(script.configuration->sampleRate, 48000u);
  EXPECT_EQ(script.configuration->channelCount, 1u);

  Bytes bytes{1, 2, 3, 4};
  SampleBuffer buffer;
  // The description is left unset, so the default format is used and these 4 bytes still make one
  // block.
  buffer.bufferList = std::vector<AudioBuffer>{{1, 4, bytes.data()}};
  // Calls the handler that the capture gave the stream on start, so the block takes the same route
  // as live audio.
  script.onSample(buffer, StreamOutputType::Audio);
  EXPECT_EQ(blocks, 1);
  // Only the description reaches onError; the domain and code are dropped.
  script.onStop({"PulseAudio", 7, "Connection terminated"});
  EXPECT_EQ(errors, std::vector<std::string>{"Connection terminated"});

  // A reported failure does not release the stream: this call still stops it, and only the second
  // call finds nothing to stop.
  EXPECT_FALSE(capture.stop());
  EXPECT_EQ(script.stops, 1);
  EXPECT_FALSE(capture.stop());
  EXPECT_EQ(script.stops, 1) << "stop without a stream completes at once";
}

TEST(SCKAudioCapture, StartFailureIsPassedOn) {
  FakeAudioStream::Script script;
  // Must be set before start, where the fake returns it.
  script.startError = SCKAudioCapture::noDisplaysError();
  SCKAudioCapture capture(std::make_unique<FakeAudioStream>(script));
  auto error = capture.start();
  ASSERT_TRUE(error);
  // Unlike onError, start hands back the whole error, with domain and code.
  EXPECT_EQ(error->domain, "SCKCapture");
  EXPECT_EQ(error->code, 1);
  EXPECT_EQ(error->description, "No displays found");
}

}  // namespace

}  // namespace sysaudio_relay
