// The engine's own rules over the scriptable library: the calls it makes and in which order,
// the error texts for every refused call, and what survives an error.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ApmEngine.h"
#include "FakeApmBackend.h"

namespace mossgate {
namespace {

using Calls = std::vector<std::string>;

// The tests share one script, reached through fakeApm(), which holds both the log of library calls
// and the refusals to play back. SetUp replaces it whole before each test, so no refusal or log
// entry carries over and instance numbers start again at #1. Expected logs are compared as
// complete lists, so an extra, missing or reordered call fails as surely as a wrong argument.
class ApmEngineOverFakeLibrary : public ::testing::Test {
 protected:
  void SetUp() override { fakeApm() = FakeApmScript{}; }

  // Values start at 1 because the fake marks a processed capture frame by negating it, and a zero
  // sample would look the same before and after. The longest ramp used here is 961, well within 16
  // bits.
  static std::vector<int16_t> Ramp(size_t count) {
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
      samples[i] = static_cast<int16_t>(i + 1);
    }
    return samples;
  }
};

// Catches std::runtime_error only, the type used for library refusals. A std::invalid_argument is
// a logic_error, so it escapes and fails the test instead of passing for a refusal. A call that
// succeeds yields "no error", which matches no expected text.
template <typename Call>
std::string RuntimeErrorText(Call&& call) {
  try {
    call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

TEST_F(ApmEngineOverFakeLibrary, ConstructionCreatesInitialisesThenAppliesTheDelay) {
  ApmEngine engine({16000, 2, 35});
  // The 160 is samples per channel (16000 / 100), not multiplied by the two channels. With no
  // reverse format given, the reverse stream repeats the capture's.
  EXPECT_EQ(fakeApm().calls,
            (Calls{"create #1", "initialize #1 16000/2/160 reverse 16000/2/160", "delay #1 35"}));
}

TEST_F(ApmEngineOverFakeLibrary, ResetReplacesTheInstanceAndAppliesTheLastStoredDelay) {
  ApmEngine engine({48000, 1, 10});
  engine.SetStreamDelayMs(25);
  // Drops the delay call made by SetStreamDelayMs itself, so the 25 logged below can only come
  // from Reset.
  fakeApm().calls.clear();

  engine.Reset();

  EXPECT_EQ(fakeApm().calls,
            (Calls{"create #2", "initialize #2 48000/1/480 reverse 48000/1/480", "delay #2 25"}));
  // The count shows that the first instance was released once the second took its place.
  EXPECT_EQ(fakeApm().instancesAlive, 1);
}

TEST_F(ApmEngineOverFakeLibrary, InvalidConfigurationIsRefusedBeforeTheLibraryIsAsked) {
  EXPECT_THROW(ApmEngine({0, 1, 0}), std::invalid_argument);
  EXPECT_THROW(ApmEngine({48000, 0, 0}), std::invalid_argument);
  // The fourth and fifth fields are the reverse rate and channels. An explicit zero is an error,
  // not another way of leaving the field out.
  EXPECT_THROW(ApmEngine({48000, 1, 0, 0}), std::invalid_argument);
  EXPECT_THROW(ApmEngine({48000, 1, 0, 48000, -1}), std::invalid_argument);
  EXPECT_TRUE(fakeApm().calls.empty());
}

// Each reverse field falls back to the capture's on its own. With only a rate of 44100 given, the
// two capture channels are inherited: 44100 / 100 * 2 = 882 samples.
TEST_F(ApmEngineOverFakeLibrary, TheReverseStreamHasItsOwnFormatWhenGivenOne) {
  struct Case {
    const char* name;
    ApmConfig config;
    std::string initialized;
    size_t reverseSamples;
  };
  const std::vector<Case> cases = {
      {"none given: the capture format", {16000, 1, 0}, "16000/1/160 reverse 16000/1/160", 160},
      {"rate and channels", {16000, 1, 0, 48000, 2}, "16000/1/160 reverse 48000/2/480", 960},
      {"rate only", {16000, 2, 0, 44100}, "16000/2/160 reverse 44100/2/441", 882},
      {"channels only", {48000, 1, 0, std::nullopt, 2}, "48000/1/480 reverse 48000/2/480", 960},
      {"the same as the capture's", {8000, 1, 0, 8000, 1}, "8000/1/80 reverse 8000/1/80", 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh script for each case restarts the numbering, so the engine is #1 here and #2 after
    // its reset.
    fakeApm() = FakeApmScript{};
    ApmEngine engine(c.config);
    // Entry 0 is the creation and entry 1 the initialisation; at() throws if the log is shorter.
    EXPECT_EQ(fakeApm().calls.at(1), "initialize #1 " + c.initialized);
    EXPECT_EQ(engine.ReverseSamplesPerFrame(), c.reverseSamples);
    EXPECT_EQ(engine.ReverseBytesPerFrame(), 2 * c.reverseSamples);

    const std::vector<int16_t> reverse = Ramp(c.reverseSamples);
    const std::vector<int16_t> capture = Ramp(engine.SamplesPerFrame());
    fakeApm().calls.clear();
    engine.ProcessReverseStream(reverse.data(), reverse.size());
    // The byte form must reach the library as the same call with the same sample count, hence two
    // equal log entries.
    engine.ProcessReverseStreamBytes(reverse.data(), engine.ReverseBytesPerFrame());
    engine.ProcessCaptureStream(capture.data(), capture.size());
    EXPECT_EQ(fakeApm().calls, (Calls{"reverse #1 " + std::to_string(c.reverseSamples),
                                      "reverse #1 " + std::to_string(c.reverseSamples),
                                      "capture #1 " + std::to_string(engine.SamplesPerFrame())}));

    // A reset keeps both formats.
    fakeApm().calls.clear();
    engine.Reset();
    EXPECT_EQ(fakeApm().calls.at(1), "initialize #2 " + c.initialized);
  }
}

// Each count tried is right for the other stream: 160 fits capture (16000 / 100) and 960 fits
// reverse (48000 / 100 * 2). A check against the wrong stream's length would let them through.
TEST_F(ApmEngineOverFakeLibrary, EachStreamChecksFramesAgainstItsOwnLength) {
  ApmEngine engine({16000, 1, 0, 48000, 2});
  const std::vector<int16_t> samples = Ramp(960);
  fakeApm().calls.clear();
  const auto invalidArgumentText = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const std::invalid_argument& error) {
      return error.what();
    }
    return "no error";
  };
  EXPECT_EQ(invalidArgumentText([&] { engine.ProcessReverseStream(samples.data(), 160); }),
            "ProcessReverseStream expected 960 samples but received 160");
  // The byte form reports under the same operation name but counts in bytes: 960 samples * 2 =
  // 1920.
  EXPECT_EQ(invalidArgumentText([&] { engine.ProcessReverseStreamBytes(samples.data(), 320); }),
            "ProcessReverseStream expected 1920 bytes but received 320");
  EXPECT_EQ(invalidArgumentText([&] { engine.ProcessCaptureStream(samples.data(), 960); }),
            "ProcessCaptureStream expected 160 samples but received 960");
  EXPECT_TRUE(fakeApm().calls.empty());
}

TEST_F(ApmEngineOverFakeLibrary, EachRefusedCallIsReportedWithItsNameAndCode) {
  struct Case {
    const char* name;
    // Plain function pointers suffice because none of the lambdas below captures anything; each
    // gets the script or the engine as its argument.
    void (*script)(FakeApmScript&);
    void (*call)(ApmEngine&);
    std::string expected;
  };
  // The positive code shows that a refusal is not recognised by its sign. The capture case reports
  // the library's name, ProcessStream, not the engine's.
  const std::vector<Case> cases = {
      {"Initialize on Reset", [](FakeApmScript& s) { s.initializeResult = -6; },
       [](ApmEngine& e) { e.Reset(); }, "AudioProcessing::Initialize failed with error code -6"},
      {"refused delay", [](FakeApmScript& s) { s.refusedDelayMs = 7, s.delayRefusal = -13; },
       [](ApmEngine& e) { e.SetStreamDelayMs(7); },
       "AudioProcessing::set_stream_delay_ms failed with error code -13"},
      {"positive code", [](FakeApmScript& s) { s.refusedDelayMs = 7, s.delayRefusal = 3; },
       [](ApmEngine& e) { e.SetStreamDelayMs(7); },
       "AudioProcessing::set_stream_delay_ms failed with error code 3"},
      {"reverse frame", [](FakeApmScript& s) { s.reverseResult = -8; },
       [](ApmEngine& e) { e.ProcessReverseStream(std::vector<int16_t>(480).data(), 480); },
       "AudioProcessing::ProcessReverseStream failed with error code -8"},
      {"capture frame", [](FakeApmScript& s) { s.captureResult = -11; },
       [](ApmEngine& e) { e.ProcessCaptureStream(std::vector<int16_t>(480).data(), 480); },
       "AudioProcessing::ProcessStream failed with error code -11"},
      {"no instance on Reset", [](FakeApmScript& s) { s.yieldsInstance = false; },
       [](ApmEngine& e) { e.Reset(); }, "Failed to create WebRTC AudioProcessing instance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeApm() = FakeApmScript{};
    ApmEngine engine({48000, 1, 0});
    // Scripted only after the engine exists; set earlier, the Initialize and missing-instance
    // cases would already throw in the constructor, outside the checked call.
    c.script(fakeApm());
    EXPECT_EQ(RuntimeErrorText([&] { c.call(engine); }), c.expected);
  }
}

TEST_F(ApmEngineOverFakeLibrary, ConstructorReportsLibraryRefusals) {
  fakeApm().initializeResult = -9;
  EXPECT_EQ(RuntimeErrorText([] {
              ApmEngine engine({48000, 1, 0});
            }),
            "AudioProcessing::Initialize failed with error code -9");
  // The instance had been created before Initialize refused, so the throwing constructor must
  // still release it.
  EXPECT_EQ(fakeApm().instancesAlive, 0);

  fakeApm() = FakeApmScript{};
  fakeApm().yieldsInstance = false;
  EXPECT_EQ(RuntimeErrorText([] {
              ApmEngine engine({48000, 1, 0});
            }),
            "Failed to create WebRTC AudioProcessing instance");
}

TEST_F(ApmEngineOverFakeLibrary, ARefusedDelayStaysStoredAndFailsEveryResetUntilReplaced) {
  ApmEngine engine({48000, 1, 0});
  fakeApm().refusedDelayMs = 600;
  fakeApm().delayRefusal = -13;
  // The delay is stored even though the library refuses it, which is why both resets below fail
  // without being given 600 again.
  EXPECT_THROW(engine.SetStreamDelayMs(600), std::runtime_error);
  EXPECT_THROW(engine.Reset(), std::runtime_error);
  EXPECT_THROW(engine.Reset(), std::runtime_error);

  engine.SetStreamDelayMs(40);
  fakeApm().calls.clear();
  engine.Reset();
  // Instance #4 because the constructor made #1, the two failed resets made #2 and #3, and this
  // one follows. A reset creates its instance before the delay can be refused.
  EXPECT_EQ(fakeApm().calls.back(), "delay #4 40");
}

TEST_F(ApmEngineOverFakeLibrary, AFailedInitialiseLeavesTheNewInstanceInPlace) {
  ApmEngine engine({48000, 1, 0});
  fakeApm().initializeResult = -1;
  EXPECT_THROW(engine.Reset(), std::runtime_error);
  // One alive, and the capture call below goes to #2: the swap happens before Initialize, so its
  // failure does not bring the old instance back.
  EXPECT_EQ(fakeApm().instancesAlive, 1);

  fakeApm().calls.clear();
  engine.ProcessCaptureStream(Ramp(480).data(), 480);
  EXPECT_EQ(fakeApm().calls, (Calls{"capture #2 480"}));
}

TEST_F(ApmEngineOverFakeLibrary, AResetWithNoNewInstanceKeepsTheOldOneWorking) {
  ApmEngine engine({48000, 1, 0});
  fakeApm().yieldsInstance = false;
  // Unlike a failed Initialize, a failed creation comes before the swap, so #1 stays and still
  // takes frames and delays.
  EXPECT_THROW(engine.Reset(), std::runtime_error);
  EXPECT_EQ(fakeApm().instancesAlive, 1);

  fakeApm().calls.clear();
  engine.ProcessCaptureStream(Ramp(480).data(), 480);
  engine.SetStreamDelayMs(20);
  EXPECT_EQ(fakeApm().calls, (Calls{"capture #1 480", "delay #1 20"}));
}

TEST_F(ApmEngineOverFakeLibrary, FramesOfTheWrongLengthNeverReachTheLibrary) {
  ApmEngine engine({48000, 2, 0});
  fakeApm().calls.clear();
  // One sample more than the 960 expected, so even the 961 count stays inside the vector. An empty
  // frame is refused too, not quietly skipped.
  const std::vector<int16_t> samples = Ramp(961);
  for (size_t count : {959u, 961u, 0u}) {
    EXPECT_THROW(engine.ProcessReverseStream(samples.data(), count), std::invalid_argument);
    EXPECT_THROW(engine.ProcessCaptureStream(samples.data(), count), std::invalid_argument);
  }
  EXPECT_TRUE(fakeApm().calls.empty());
}

TEST_F(ApmEngineOverFakeLibrary, CaptureReturnsTheProcessedFrameAndLeavesTheInputAlone) {
  ApmEngine engine({8000, 1, 0});
  const std::vector<int16_t> input = Ramp(80);
  const std::vector<int16_t> before = input;

  engine.ProcessReverseStream(input.data(), input.size());
  const std::vector<int16_t> output = engine.ProcessCaptureStream(input.data(), input.size());

  EXPECT_EQ(input, before);
  ASSERT_EQ(output.size(), 80u);
  // The fake's negation proves that the result is the library's output, not a copy of the input.
  EXPECT_EQ(output.front(), -1);
  EXPECT_EQ(output.back(), -80);
}

TEST_F(ApmEngineOverFakeLibrary, InPlaceCaptureCleansTheCallersFrame) {
  ApmEngine engine({8000, 1, 0});
  std::vector<int16_t> frame = Ramp(80);
  fakeApm().calls.clear();

  engine.ProcessCaptureStreamInPlace(frame.data(), frame.size());

  EXPECT_EQ(fakeApm().calls, (Calls{"capture #1 80"}));
  EXPECT_EQ(frame.front(), -1);
  EXPECT_EQ(frame.back(), -80);
  // The in-place form applies the same length rule: 8000 / 100 = 80, so 79 is refused.
  EXPECT_THROW(engine.ProcessCaptureStreamInPlace(frame.data(), 79), std::invalid_argument);
}

// A JavaScript Buffer may start at an odd address; its bytes are read, never written.
TEST_F(ApmEngineOverFakeLibrary, ReverseBytesAtAnyAddressAreCopiedNotWritten) {
  ApmEngine engine({8000, 1, 0});
  // One spare byte lets a whole 160-byte frame start at offset 1, an odd address since the
  // vector's own storage is aligned.
  std::vector<uint8_t> storage(2 * 80 + 1, 0x11);
  const std::vector<uint8_t> before = storage;
  fakeApm().calls.clear();

  engine.ProcessReverseStreamBytes(storage.data() + 1, 160);

  EXPECT_EQ(fakeApm().calls, (Calls{"reverse #1 80"}));
  EXPECT_EQ(storage, before);
  try {
    // An odd byte count must not be rounded to whole samples; the error gives the exact 159.
    engine.ProcessReverseStreamBytes(storage.data(), 159);
    ADD_FAILURE() << "a short frame was accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "ProcessReverseStream expected 160 bytes but received 159");
  }
  EXPECT_EQ(fakeApm().calls.size(), 1u);
}

}  // namespace
}  // namespace mossgate
