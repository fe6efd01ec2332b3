// The desktop tuning of the echo canceller: the library's defaults, changed where a line says why.
// The aim is to keep the local talker whole while both sides talk and still remove the echo of
// a room. Each figure is from the echo-quality benchmark's development set (its own rooms,
// delays, drift and talkers), not from the scenarios that judge the result. A test checks that
// the library takes every value as given (EchoCanceller3Config::Validate clamps what it refuses).
#include "DesktopEchoControl.h"

namespace mossgate {

webrtc::EchoCanceller3Config DesktopAec3Config() {
  webrtc::EchoCanceller3Config config;
  // Linear filters of 25 blocks (100 ms) instead of 13: a room's reverberation beyond 52 ms
  // was left to the suppressor, which took the talker with it. Lowest near end kept in double
  // talk -4.0 -> -2.9 dB, at the price of the lowest 500 ms ERLE under drift (31.7 -> 24.2 dB);
  // CPU per frame 1.05x (16 kHz mono) to 1.25x (48 kHz stereo).
  config.filter.refined.length_blocks = 25;
  config.filter.coarse.length_blocks = 25;
  // The suppressor may credit the linear filter with up to 12 dB (low bands) and 9 dB (high)
  // of echo removed, not 6 and 1.8, so it suppresses less where the filter has done the work:
  // lowest near end kept -3.6 -> -2.9 dB, mean -2.7 -> -2.3 dB.
  config.erle.max_l = 16.f;
  config.erle.max_h = 8.f;
  // Stationary far-end sound (hum, music beds) is told apart from speech when judging whether
  // echo is audible: mean near end kept -2.9 -> -2.7 dB, ERLE unchanged.
  config.echo_audibility.use_stationarity_properties = true;
  config.echo_audibility.use_stationarity_properties_at_init = true;
  // While the near end dominates, high frequencies are suppressed only where echo clearly
  // exceeds it (the library suppresses from an echo-to-near-end ratio of 0.1): consonants
  // survive. Lowest near end kept -3.8 -> -2.9 dB.
  auto& nearend = config.suppressor.nearend_tuning;
  nearend.mask_hf.enr_transparent = 0.5f;
  nearend.mask_hf.enr_suppress = 1.0f;
  // Outside near-end speech the gain reopens by at most 1.7x a block (library 2.0) and the low
  // bands' gain may fall to 0.12 of its last value in one block (library 0.25): without these
  // the lowest 500 ms ERLE under 80 ppm drift falls from 22.8 to 16.0 dB.
  auto& normal = config.suppressor.normal_tuning;
  normal.max_inc_factor = 1.7f;
  normal.max_dec_factor_lf = 0.12f;
  // Above 8 kHz (48 kHz capture), where the linear filter is not applied, the band is closed
  // while echo is present: nothing of the far end leaks at the top, and speech there carries
  // little of what a listener or a recogniser needs.
  config.suppressor.high_bands_suppression.max_gain_during_echo = 0.01f;
  // The echo path's reverberation is modelled a little longer than the library's 0.83: echo
  // that returns right after the near end stops is still suppressed while the filter, disturbed
  // by the double talk, recovers: lowest 500 ms ERLE under drift 20.3 -> 24.2 dB, near end
  // kept unchanged.
  config.ep_strength.default_len = 0.9f;
  return config;
}

}  // namespace mossgate
