// The peer: speexdsp's echo canceller followed by its preprocessor (noise suppression and
// residual echo suppression), mono, 10 ms frames.
#pragma once

#include <deque>

#include "EchoCanceller.h"

struct SpeexEchoState_;
struct SpeexPreprocessState_;

class SpeexCanceller final : public EchoCanceller {
 public:
  // A known delay is given to speex the way a host would: the reference is delayed by it,
  // and the adaptive filter's tail only has to cover the rest of the echo path.
  SpeexCanceller(int sampleRateHz, int echoDelayMs, int reportedDelayMs, int echoTailMs);
  ~SpeexCanceller() override;
  SpeexCanceller(const SpeexCanceller&) = delete;
  SpeexCanceller& operator=(const SpeexCanceller&) = delete;

  std::vector<int16_t> ProcessFrame(std::span<const int16_t> farEnd,
                                    std::span<const int16_t> microphone) override;

 private:
  SpeexEchoState_* echo_;
  SpeexPreprocessState_* preprocess_;
  std::deque<int16_t> reference_;  // far-end samples delayed by the reported delay
  std::vector<int16_t> farFrame_;
};
