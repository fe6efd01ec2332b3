// The canceller keeps the talker: while the far end talks and its echo is removed, near-end
// speech comes through nearly whole, and the echo stays removed around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "ApmEngine.h"
#include "SpeechLikeSignal.h"

namespace mossgate {
namespace {

constexpr int kRateHz = 16000;
constexpr size_t kFrame = kRateHz / 100;
constexpr int kEchoDelayMs = 80;
constexpr double kEchoGain = 0.32;  // -10 dB
constexpr int kFarAloneSeconds = 6;
constexpr int kDoubleTalkSeconds = 4;

struct Recording {
  std::vector<double> nearEnd;  // the near-end speech alone, as it reached the microphone
  std::vector<int16_t> microphone;
  std::vector<int16_t> output;
};

// The far end talks throughout; the near end joins it for the last seconds.
Recording DoubleTalk() {
  ApmEngine engine({kRateHz, 1, 0});
  SpeechLikeSignal farTalker(kRateHz, 5, 0.3);
  SpeechLikeSignal nearTalker(kRateHz, 6, 0.25);
  std::deque<int16_t> echoPath(kEchoDelayMs * kRateHz / 1000, 0);
  Recording run;
  const int frames = (kFarAloneSeconds + kDoubleTalkSeconds) * 100;
  for (int f = 0; f < frames; ++f) {
    const std::vector<int16_t> far = farTalker.NextFrame(kFrame);
    std::vector<int16_t> microphone(kFrame);
    for (size_t i = 0; i < kFrame; ++i) {
      echoPath.push_back(far[i]);
      const double nearEnd = f >= kFarAloneSeconds * 100 ? nearTalker.Next() : 0.0;
      microphone[i] = static_cast<int16_t>(std::lround(echoPath.front() * kEchoGain + nearEnd));
      echoPath.pop_front();
      run.nearEnd.push_back(nearEnd);
    }
    engine.ProcessReverseStream(far.data(), far.size());
    const std::vector<int16_t> cleaned = engine.ProcessCaptureStream(microphone.data(), kFrame);
    run.microphone.insert(run.microphone.end(), microphone.begin(), microphone.end());
    run.output.insert(run.output.end(), cleaned.begin(), cleaned.end());
  }
  return run;
}

// The near end's least-squares gain within the output from `from` on (0 dB is untouched), at
// the lag up to 20 ms that fits best: the canceller and the noise suppressor delay their output
// by their block sizes.
double NearEndKeptDb(const Recording& run, size_t from) {
  double best = 0.0;
  for (size_t lag = 0; lag <= kRateHz / 50; ++lag) {
    double cross = 0.0;
    double nearEnergy = 0.0;
    for (size_t n = from; n + lag < run.output.size(); ++n) {
      cross += run.output[n + lag] * run.nearEnd[n];
      nearEnergy += run.nearEnd[n] * run.nearEnd[n];
    }
    best = std::max(best, cross / nearEnergy);
  }
  return 20.0 * std::log10(best);
}

TEST(DoubleTalk, TheNearEndIsKeptWhileTheEchoIsRemoved) {
  const Recording run = DoubleTalk();
  const size_t doubleTalk = size_t(kFarAloneSeconds) * kRateHz;
  const double keptDb = NearEndKeptDb(run, doubleTalk);
  // Measured -2.1 dB on the default build; a suppressor that takes the talker out with the echo
  // (-6 to -15 dB) fails this.
  EXPECT_GE(keptDb, -4.0);

  double microphoneEnergy = 0.0;
  double outputEnergy = 0.0;
  for (size_t n = doubleTalk - 3 * kRateHz; n < doubleTalk; ++n) {
    microphoneEnergy += double(run.microphone[n]) * run.microphone[n];
    outputEnergy += double(run.output[n]) * run.output[n];
  }
  EXPECT_GE(10.0 * std::log10(microphoneEnergy / outputEnergy), 20.0) << "ERLE before double talk";
}

}  // namespace
}  // namespace mossgate
