// Nearest-rank percentiles over a sorted copy.
#include "LatencyStats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

// Sorts its own copy of the measurements, so the caller's order survives, and reads every figure
// from that.
LatencySummary Summarize(std::vector<double> values) {
  LatencySummary s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const auto rank = [&](double p) {
    // With 10 values p50 takes rank 5, index 4; p99 rounds 9.9 up to rank 10, the largest.
    const size_t r = size_t(std::ceil(p * double(values.size())));
    return values[std::clamp<size_t>(r, 1, values.size()) - 1];
  };
  s.p50 = rank(0.50);
  s.p99 = rank(0.99);
  s.max = values.back();
  s.mean = std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
  s.count = values.size();
  return s;
}
