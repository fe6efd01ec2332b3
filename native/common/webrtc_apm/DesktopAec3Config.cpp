// The desktop tuning of the echo canceller: the library's defaults, changed where a line says
// why. The values are those the field trials set on a system library (DesktopFieldTrials.cpp),
// carried over unchanged; the echo-quality benchmark measures them. A test checks that the
// library takes every value as given (EchoCanceller3Config::Validate clamps what it refuses).
#include "DesktopEchoControl.h"

namespace mossgate {

webrtc::EchoCanceller3Config DesktopAec3Config() {
  webrtc::EchoCanceller3Config config;
  // The suppressor outside dominant near-end speech (far end alone, or a quiet near end).
  auto& normal = config.suppressor.normal_tuning;
  // Echo-to-near-end ratios at which a band starts to be suppressed (transparent) and is fully
  // suppressed: lower than the defaults (0.3 and 0.4 in the low bands, 0.07 and 0.1 in the
  // high ones), so residual echo is suppressed at a lower level.
  normal.mask_lf.enr_transparent = 0.18f;
  normal.mask_lf.enr_suppress = 0.24f;
  normal.mask_hf.enr_transparent = 0.04f;
  normal.mask_hf.enr_suppress = 0.07f;
  // The gain may grow by at most 1.7 times a block (default 2.0): it reopens more slowly after
  // echo, so a tail of residual echo is not let through.
  normal.max_inc_factor = 1.7f;
  // The low bands' gain may fall to 0.12 of its last value in one block (default 0.25): echo
  // that returns after near-end speech is suppressed sooner.
  normal.max_dec_factor_lf = 0.12f;
  // Above 3.6 kHz, where the linear filter converges least, no band gets more gain than the
  // mean of the bands just below; and the high-band limits hold during near-end speech too (by
  // default only outside it).
  config.suppressor.conservative_hf_suppression = true;
  return config;
}

}  // namespace mossgate
