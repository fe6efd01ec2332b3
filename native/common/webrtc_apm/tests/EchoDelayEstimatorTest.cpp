// The delay estimator finds known echo delays, follows a change of delay, stays silent without a
// far end, and holds its estimate through double talk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "EchoDelayEstimator.h"
#include "SpeechLikeSignal.h"

namespace mossgate {
namespace {

constexpr int kRateHz = 16000;
constexpr size_t kFrame = kRateHz / 100;
constexpr int kMaxDelayMs = 500;
constexpr int kToleranceMs = 5;

struct Case {
  std::string name;
  int delayMs;
  int seconds;
  std::optional<int> changedDelayMs;  // the echo path switches to this halfway through
  bool farEndSilent = false;
  bool doubleTalk = false;      // near-end speech as loud as the echo throughout
  int reverseHeadStartS = 0;    // the reverse stream starts this much before the capture stream
  int reverseRateHz = kRateHz;  // a higher rate comes in stereo, as a computer plays it
};

// What the estimator reports after the capture stream carries the far end's echo (half level,
// delayed) plus, as the case says, near-end speech; frames go in as the engine feeds them.
std::optional<int> RunEstimator(const Case& c) {
  EchoDelayEstimator estimator(c.reverseRateHz, kRateHz, kMaxDelayMs);
  const size_t decimation = size_t(c.reverseRateHz / kRateHz);
  const size_t reverseChannels = decimation > 1 ? 2 : 1;
  // Below 4 kHz, so that every third sample of a 48 kHz far end is the same talker at 16 kHz.
  SpeechLikeSignal farTalker(c.reverseRateHz, 1, 0.3);
  SpeechLikeSignal nearTalker(kRateHz, 2, 0.15);
  std::deque<int16_t> played(size_t(kMaxDelayMs) * kRateHz / 1000, 0);
  SpeechLikeSignal earlierFarTalker(kRateHz, 3, 0.3);
  for (int f = 0; f < c.reverseHeadStartS * 100; ++f) {
    estimator.AnalyzeReverse(earlierFarTalker.NextFrame(kFrame).data(), kFrame, 1);
  }
  const int frames = c.seconds * 100;
  for (int f = 0; f < frames; ++f) {
    const int delayMs = c.changedDelayMs && f >= frames / 2 ? *c.changedDelayMs : c.delayMs;
    std::vector<int16_t> far = farTalker.NextFrame(kFrame * decimation);
    if (c.farEndSilent) far.assign(far.size(), 0);
    std::vector<int16_t> capture(kFrame);
    for (size_t i = 0; i < kFrame; ++i) {
      played.push_back(far[i * decimation]);
      played.pop_front();
      const size_t back = size_t(delayMs) * kRateHz / 1000;
      const int echo = played[played.size() - 1 - back] / 2;
      capture[i] = int16_t(echo + (c.doubleTalk || c.farEndSilent ? nearTalker.Next() : 0));
    }
    std::vector<int16_t> reverse;
    for (int16_t sample : far) reverse.insert(reverse.end(), reverseChannels, sample);
    estimator.AnalyzeReverse(reverse.data(), far.size(), reverseChannels);
    estimator.AnalyzeCapture(capture.data(), kFrame, 1);
  }
  return estimator.DelayMs();
}

class EchoDelayEstimatorTest : public ::testing::TestWithParam<Case> {};

TEST_P(EchoDelayEstimatorTest, ReportsTheEchoDelay) {
  const Case& c = GetParam();
  const std::optional<int> estimate = RunEstimator(c);
  if (c.farEndSilent) {
    EXPECT_FALSE(estimate.has_value());
    EXPECT_EQ(CombinedDelayMs(estimate, 40), 40);  // the host's report stands in
    return;
  }
  ASSERT_TRUE(estimate.has_value());
  const int expected = c.changedDelayMs.value_or(c.delayMs);
  EXPECT_LE(std::abs(*estimate - expected), kToleranceMs) << "estimate " << *estimate << " ms";
  EXPECT_EQ(CombinedDelayMs(estimate, 0), *estimate);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EchoDelayEstimatorTest,
    ::testing::Values(Case{"NoDelay", 0, 6, {}}, Case{"Delay60ms", 60, 6, {}},
                      Case{"Delay150ms", 150, 6, {}}, Case{"Delay300ms", 300, 6, {}},
                      Case{"Delay480ms", 480, 6, {}}, Case{"DelayChange60To220ms", 60, 16, 220},
                      Case{"SilentFarEnd", 100, 6, {}, true},
                      Case{"DoubleTalk", 120, 10, {}, false, true},
                      Case{"ReverseStartedEarlier", 90, 6, {}, false, false, 3},
                      Case{"FarEndAt48kHzStereo", 150, 6, {}, false, false, 0, 48000}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

}  // namespace
}  // namespace mossgate
