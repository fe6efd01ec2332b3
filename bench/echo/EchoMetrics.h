// Echo cancellation figures of one canceller on one scenario: ERLE, near-end speech kept during
// double talk, convergence time, and for room scenarios the near-end distortion where the near
// end talks alone, the time to re-converge after a path change and the lowest windowed ERLE.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Scenario.h"

struct ErlePoint {
  double timeS = 0;
  double erleDb = 0;  // NaN where the window is not far-end-only or the echo is silent
  // The near end's gain within the output over the window (at the lag of the whole segment's
  // fit); NaN where the near end does not talk throughout the window.
  double nearEndKeptDb = 0;
};

struct NearEndFit {
  double keptDb = 0;        // least-squares gain of the clean near end within the output
  double distortionDb = 0;  // what the output holds besides that, relative to it
};

struct EchoQuality {
  double erleDb = 0;                   // over the far-end-only samples after the scenario's start
  double nearEndKeptDb = 0;            // gain of the near-end speech during double talk
  std::optional<double> convergenceS;  // none when ERLE is not above 10 dB before the near end
  std::optional<NearEndFit> nearEndOnly;       // where the far end is silent
  std::optional<double> lowestWindowedErleDb;  // after convergence, 500 ms windows
  std::optional<double> reconvergenceS;        // after the path change; none when never
  bool hasPathChange = false;
  std::vector<ErlePoint> erleOverTime;
};

inline constexpr double kErleWindowSeconds = 0.1;
inline constexpr double kLongErleWindowSeconds = 0.5;
inline constexpr double kConvergedErleDb = 10.0;
inline constexpr double kReconvergedWithinDb = 3.0;
inline constexpr double kReconvergedHoldSeconds = 1.0;

EchoQuality MeasureEchoQuality(const Scenario& scenario, const std::vector<int16_t>& output);
