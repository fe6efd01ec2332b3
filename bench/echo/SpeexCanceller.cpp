// speexdsp echo canceller + preprocessor with its sampling rate set and a tail covering the echo.
#include "SpeexCanceller.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <stdexcept>

namespace {
// Each frame passes through a far-end queue, then speex's echo canceller, then its preprocessor.
// The constructor splits the echo delay between the queue and the filter's tail.
constexpr int kTailMarginMs = 20;
}

SpeexCanceller::SpeexCanceller(int sampleRateHz, int echoDelayMs, int reportedDelayMs,
                               int echoTailMs) {
  const int frame = sampleRateHz / 100;
  // With a 60 ms delay and a 40 ms tail, the filter spans 120 ms when nothing is reported, and 60
  // ms (2880 samples at 48 kHz) when the full delay is.
  const int tailMs = echoDelayMs - reportedDelayMs + echoTailMs + kTailMarginMs;
  echo_ = speex_echo_state_init(frame, sampleRateHz * tailMs / 1000);
  preprocess_ = speex_preprocess_state_init(frame, sampleRateHz);
  if (echo_ == nullptr || preprocess_ == nullptr) throw std::runtime_error("speexdsp init failed");
  speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &sampleRateHz);
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
  reference_.assign(size_t(sampleRateHz) * size_t(reportedDelayMs) / 1000, 0);
  farFrame_.resize(size_t(frame));
}

SpeexCanceller::~SpeexCanceller() {
  // The preprocessor holds a pointer to the echo state, so it goes first.
  speex_preprocess_state_destroy(preprocess_);
  speex_echo_state_destroy(echo_);
}

std::vector<int16_t> SpeexCanceller::ProcessFrame(std::span<const int16_t> farEnd,
                                                  std::span<const int16_t> microphone) {
  reference_.insert(reference_.end(), farEnd.begin(), farEnd.end());
  // Taking out as many samples as went in keeps the queue's length, and so the delay, constant.
  for (int16_t& v : farFrame_) {
    v = reference_.front();
    reference_.pop_front();
  }
  std::vector<int16_t> out(microphone.size());
  speex_echo_cancellation(echo_, microphone.data(), farFrame_.data(), out.data());
  speex_preprocess_run(preprocess_, out.data());
  return out;
}
