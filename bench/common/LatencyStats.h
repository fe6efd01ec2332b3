// Percentiles and extremes of a set of measurements.
#pragma once

#include <cstddef>
#include <vector>

struct LatencySummary {
  double p50 = 0;
  double p99 = 0;
  double max = 0;
  double mean = 0;
  size_t count = 0;
};

// Nearest-rank percentiles; an empty set gives all zeros.
LatencySummary Summarize(std::vector<double> values);
