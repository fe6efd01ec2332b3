// The engine over the real library: the frame rule, argument and length errors, the stream
// delay the library refuses, and formats the library cannot take.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ApmEngine.h"

namespace mossgate {
namespace {

// The caller names the exception type and the callable is deduced. Any other type escapes and
// fails the test, so each check covers the kind of error as well as its text.
template <typename Exception, typename Call>
std::string ErrorText(Call&& call) {
  try {
    call();
  } catch (const Exception& error) {
    return error.what();
  }
  return "no error";
}

// A sawtooth from 0 to 1999: sample 54 is 1998 and sample 55 wraps to 35. The values fit 16 bits
// at any index used here.
std::vector<int16_t> Ramp(size_t count) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<int16_t>((i * 37) % 2000);
  }
  return samples;
}

// The rate is divided by 100 before the channels are multiplied in, so the remainder is dropped
// per channel: 44150 gives 441, then 882 for stereo, where multiplying first would give 883.
TEST(ApmEngine, FrameIsTenMillisecondsOfEveryChannel) {
  struct Case {
    int32_t rate;
    int32_t channels;
    size_t samples;
  };
  const std::vector<Case> cases = {
      {48000, 1, 480},
      {48000, 2, 960},
      {32000, 1, 320},
      {16000, 1, 160},
      {16000, 2, 320},
      {8000, 1, 80},
      {16050, 1, 160},  // 100n + 50 Hz: the half sample is
                        // dropped
      {44150, 2, 882},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz x " + std::to_string(c.channels));
    ApmEngine engine({c.rate, c.channels, 0});
    EXPECT_EQ(engine.SamplesPerFrame(), c.samples);
    EXPECT_EQ(engine.BytesPerFrame(), c.samples * 2);
    const std::vector<int16_t> frame = Ramp(c.samples);
    // The frame also goes through the real library both ways, which shows that it accepts the
    // computed length even for the odd rates.
    engine.ProcessReverseStream(frame.data(), frame.size());
    EXPECT_EQ(engine.ProcessCaptureStream(frame.data(), frame.size()).size(), c.samples);
  }
}

// Cases with several bad fields pin the order of the checks, since only the first fault is
// reported. With -2 capture channels and a zero reverse format, the message is about the capture
// channels.
TEST(ApmEngine, InvalidFormatsAreRefusedCaptureRateFirstThenChannelsThenTheReverseStreams) {
  struct Case {
    ApmConfig config;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {{0, 1, 0}, "APM sampleRateHz must be positive"},
      {{-48000, 1, 0}, "APM sampleRateHz must be positive"},
      {{0, 0, 0}, "APM sampleRateHz must be positive"},
      {{-1, -1, 0, -1, -1}, "APM sampleRateHz must be positive"},
      {{48000, 0, 0}, "APM numChannels must be positive"},
      {{48000, -2, 0, 0, 0}, "APM numChannels must be positive"},
      {{48000, 1, 0, 0}, "APM reverseSampleRateHz must be positive"},
      {{48000, 1, 0, -44100, 0}, "APM reverseSampleRateHz must be positive"},
      {{48000, 1, 0, std::nullopt, 0}, "APM reverseNumChannels must be positive"},
      {{48000, 1, 0, 16000, -2}, "APM reverseNumChannels must be positive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ErrorText<std::invalid_argument>([&] { ApmEngine engine(c.config); }), c.expected);
  }
}

TEST(ApmEngine, TheReverseStreamTakesFramesOfItsOwnFormat) {
  ApmEngine engine({16000, 1, 0, 48000, 2});
  EXPECT_EQ(engine.SamplesPerFrame(), 160u);
  EXPECT_EQ(engine.ReverseSamplesPerFrame(), 960u);
  const std::vector<int16_t> reverse = Ramp(960);
  const std::vector<int16_t> capture = Ramp(160);
  // Twenty rounds in which a 960-sample reverse frame precedes each 160-sample capture frame; the
  // output length must follow the capture format throughout.
  for (int i = 0; i < 20; ++i) {
    engine.ProcessReverseStream(reverse.data(), reverse.size());
    EXPECT_EQ(engine.ProcessCaptureStream(capture.data(), capture.size()).size(), 160u);
  }
  // 160 samples is a correct capture frame, so this fails only if the reverse length is checked
  // separately.
  EXPECT_EQ(
      ErrorText<std::invalid_argument>([&] { engine.ProcessReverseStream(capture.data(), 160); }),
      "ProcessReverseStream expected 960 samples but received 160");
}

TEST(ApmEngine, WrongFrameLengthNamesTheOperationAndBothCounts) {
  ApmEngine engine({48000, 1, 0});
  // Sized for the longest count tried, so the 481 case stays inside the vector.
  const std::vector<int16_t> samples = Ramp(481);
  EXPECT_EQ(
      ErrorText<std::invalid_argument>([&] { engine.ProcessCaptureStream(samples.data(), 479); }),
      "ProcessCaptureStream expected 480 samples but received 479");
  EXPECT_EQ(
      ErrorText<std::invalid_argument>([&] { engine.ProcessCaptureStream(samples.data(), 481); }),
      "ProcessCaptureStream expected 480 samples but received 481");
  EXPECT_EQ(
      ErrorText<std::invalid_argument>([&] { engine.ProcessReverseStream(samples.data(), 479); }),
      "ProcessReverseStream expected 480 samples but received 479");
  EXPECT_EQ(
      ErrorText<std::invalid_argument>([&] { engine.ProcessReverseStream(samples.data(), 481); }),
      "ProcessReverseStream expected 480 samples but received 481");
  // Nothing was spoilt: the next correct frame goes through.
  EXPECT_EQ(engine.ProcessCaptureStream(samples.data(), 480).size(), 480u);
}

TEST(ApmEngine, InputMemoryIsNeverWritten) {
  ApmEngine engine({16000, 2, 0});
  const std::vector<int16_t> original = Ramp(320);
  std::vector<int16_t> frame = original;
  // Repeated so that the check covers a running canceller, not just its first frame. The processed
  // frames are returned separately and dropped here; the vector is not const, so a write would
  // show in the comparison.
  for (int i = 0; i < 20; ++i) {
    engine.ProcessReverseStream(frame.data(), frame.size());
    engine.ProcessCaptureStream(frame.data(), frame.size());
  }
  EXPECT_EQ(frame, original);
}

TEST(ApmEngine, ARefusedDelayFailsAgainOnResetUntilAValidOneIsSet) {
  const std::string refused = "AudioProcessing::set_stream_delay_ms failed with error code -13";
  ApmEngine engine({48000, 1, 0});

  EXPECT_EQ(ErrorText<std::runtime_error>([&] { engine.SetStreamDelayMs(600); }), refused);
  // Reset gets no delay of its own: it applies the stored 600 again and fails with the same code.
  EXPECT_EQ(ErrorText<std::runtime_error>([&] { engine.Reset(); }), refused);
  EXPECT_EQ(ErrorText<std::runtime_error>([&] { engine.SetStreamDelayMs(-1); }), refused);

  // Replacing the stored value is what lets the following Reset succeed.
  engine.SetStreamDelayMs(12);
  engine.Reset();
  const std::vector<int16_t> frame = Ramp(480);
  EXPECT_EQ(engine.ProcessCaptureStream(frame.data(), frame.size()).size(), 480u);
}

TEST(ApmEngine, ConstructorAppliesTheGivenDelay) {
  EXPECT_EQ(ErrorText<std::runtime_error>([] {
              ApmEngine engine({48000, 1, 600});
            }),
            "AudioProcessing::set_stream_delay_ms failed with error code -13");
  // 500 is still accepted, so the library's limit lies from there up to below the refused 600.
  EXPECT_NO_THROW(ApmEngine({48000, 1, 500}));
}

TEST(ApmEngine, FormatsTheLibraryCannotProcessFailWithItsErrorCode) {
  // The rates construct, as the library accepts them at set-up, and each frame is refused
  // (1.x aborts the process on 100, 200 and 1000 Hz and hangs on 1 Hz if they reach it).
  for (int32_t rate : {1, 50, 100, 150, 200, 1000, 4000, 400000}) {
    SCOPED_TRACE(rate);
    ApmEngine engine({rate, 1, 0});
    // Rates below 100 Hz give a frame of zero samples (50 / 100 = 0). The length check then passes
    // on an empty frame, and the refusal still has to come with the library's code.
    const std::vector<int16_t> frame = Ramp(engine.SamplesPerFrame());
    EXPECT_EQ(ErrorText<std::runtime_error>(
                  [&] { engine.ProcessReverseStream(frame.data(), frame.size()); }),
              "AudioProcessing::ProcessReverseStream failed with error code -7");
    EXPECT_EQ(ErrorText<std::runtime_error>(
                  [&] { engine.ProcessCaptureStream(frame.data(), frame.size()); }),
              "AudioProcessing::ProcessStream failed with error code -7");
  }
  // A far end in a rate the library cannot process: its frames are refused.
  ApmEngine slowFarEnd({48000, 1, 0, 4000});
  // 4000 / 100 = 40 samples, the length the engine expects, so the refusal is about the rate and
  // not the frame length.
  const std::vector<int16_t> farFrame = Ramp(slowFarEnd.ReverseSamplesPerFrame());
  EXPECT_EQ(ErrorText<std::runtime_error>(
                [&] { slowFarEnd.ProcessReverseStream(farFrame.data(), farFrame.size()); }),
            "AudioProcessing::ProcessReverseStream failed with error code -7");
  // The largest 32-bit channel count is positive, so it passes the engine's own checks and is
  // refused at Initialize, in the constructor. At 480 samples per channel the frame length would
  // be about 1.03e12, far beyond 32 bits.
  for (const ApmConfig& manyChannels :
       {ApmConfig{48000, 2147483647, 0}, ApmConfig{48000, 1, 0, std::nullopt, 2147483647}}) {
    EXPECT_EQ(ErrorText<std::runtime_error>([&] { ApmEngine engine(manyChannels); }),
              "AudioProcessing::Initialize failed with error code -9");
  }
}

}  // namespace
}  // namespace mossgate
