// The canceller really cancels: an echo of the far end is removed from the capture signal,
// while near-end speech with a silent far end comes through.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <vector>

#include "ApmEngine.h"
#include "SpeechLikeSignal.h"

namespace mossgate {
namespace {

constexpr int kRateHz = 48000;
constexpr size_t kFrame = kRateHz / 100;
constexpr int kSeconds = 8;
constexpr int kMeasuredSeconds = 3;  // the tail, after the canceller has converged
// The echo path: the far end comes back 60 ms later at half its level.
constexpr int kEchoDelayMs = 60;
constexpr double kEchoGain = 0.5;

double Energy(const std::vector<int16_t>& frame) {
  double sum = 0.0;
  for (int16_t sample : frame) {
    sum += static_cast<double>(sample) * sample;
  }
  return sum;
}

double Decibels(double ratio) { return 10.0 * std::log10(ratio); }

struct TailEnergy {
  double input = 0.0;
  double output = 0.0;
};

// Feeds each 10 ms: the far-end frame as reverse stream, then the capture frame.
template <typename FarEnd, typename Capture>
TailEnergy RunCall(ApmEngine& engine, FarEnd&& farEnd, Capture&& capture) {
  TailEnergy tail;
  const int frames = kSeconds * 100;
  for (int i = 0; i < frames; ++i) {
    const std::vector<int16_t> far = farEnd();
    engine.ProcessReverseStream(far.data(), far.size());
    const std::vector<int16_t> near = capture(far);
    const std::vector<int16_t> cleaned = engine.ProcessCaptureStream(near.data(), near.size());
    if (i >= frames - kMeasuredSeconds * 100) {
      tail.input += Energy(near);
      tail.output += Energy(cleaned);
    }
  }
  return tail;
}

TEST(EchoCancellation, RemovesADelayedAttenuatedEchoOfTheFarEnd) {
  ApmEngine engine({kRateHz, 1, kEchoDelayMs});
  SpeechLikeSignal talker(kRateHz, 1, 0.5);
  std::deque<int16_t> echoPath(kEchoDelayMs * kRateHz / 1000, 0);

  const TailEnergy tail = RunCall(
      engine, [&] { return talker.NextFrame(kFrame); },
      [&](const std::vector<int16_t>& far) {
        std::vector<int16_t> near(far.size());
        for (size_t i = 0; i < far.size(); ++i) {
          echoPath.push_back(far[i]);
          near[i] = static_cast<int16_t>(std::lround(echoPath.front() * kEchoGain));
          echoPath.pop_front();
        }
        return near;
      });

  ASSERT_GT(tail.input, 0.0);
  const double erleDb = Decibels(tail.input / tail.output);
  std::printf("echo return loss enhancement over the last %d s: %.1f dB\n", kMeasuredSeconds,
              erleDb);
  EXPECT_GE(erleDb, 10.0);
}

// System audio at 48 kHz stereo, a microphone at 16 kHz mono: the far end goes in as it is played.
TEST(EchoCancellation, RemovesTheEchoOfAFarEndPlayedInAnotherFormat) {
  constexpr int kMicRateHz = 16000;
  constexpr size_t kDecimation = kRateHz / kMicRateHz;
  ApmEngine engine({kMicRateHz, 1, kEchoDelayMs, kRateHz, 2});
  SpeechLikeSignal talker(kRateHz, 1, 0.5);  // below 4 kHz: every third sample keeps it whole
  std::deque<int16_t> echoPath(kEchoDelayMs * kMicRateHz / 1000, 0);

  const TailEnergy tail = RunCall(
      engine,
      [&] {
        std::vector<int16_t> stereo;
        for (int16_t sample : talker.NextFrame(kFrame)) {
          stereo.insert(stereo.end(), {sample, sample});
        }
        return stereo;
      },
      [&](const std::vector<int16_t>& stereo) {
        std::vector<int16_t> near(kFrame / kDecimation);
        for (size_t i = 0; i < near.size(); ++i) {
          echoPath.push_back(stereo[2 * i * kDecimation]);
          near[i] = static_cast<int16_t>(std::lround(echoPath.front() * kEchoGain));
          echoPath.pop_front();
        }
        return near;
      });

  ASSERT_GT(tail.input, 0.0);
  EXPECT_LE(Decibels(tail.output / tail.input), -10.0);
}

TEST(EchoCancellation, KeepsNearEndSpeechWhenTheFarEndIsSilent) {
  ApmEngine engine({kRateHz, 1, 0});
  SpeechLikeSignal talker(kRateHz, 2, 0.3);

  const TailEnergy tail = RunCall(
      engine, [] { return std::vector<int16_t>(kFrame, 0); },
      [&](const std::vector<int16_t>&) { return talker.NextFrame(kFrame); });

  ASSERT_GT(tail.input, 0.0);
  // Most of the energy survives: the filter and suppressor shave a little, nothing more.
  EXPECT_GE(Decibels(tail.output / tail.input), -3.0);
}

}  // namespace
}  // namespace mossgate
