// Echo cancellation figures of one canceller on one scenario: ERLE, near-end speech kept
// during double talk, and convergence time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "scenario.h"

struct ErlePoint {
  double timeS = 0;
  double erleDb = 0;  // NaN where the window is not far-end-only or the echo is silent
};

struct EchoQuality {
  double erleDb = 0;                  // over the far-end-only segments after kMeasureAfterSeconds
  double nearEndKeptDb = 0;           // gain of the near-end speech during double talk
  std::optional<double> convergenceS; // none when ERLE is not above 10 dB before double talk
  std::vector<ErlePoint> erleOverTime;
};

inline constexpr double kErleWindowSeconds = 0.1;
inline constexpr double kConvergedErleDb = 10.0;

EchoQuality MeasureEchoQuality(const Scenario& scenario, const std::vector<int16_t>& output);
