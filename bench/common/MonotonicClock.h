// Milliseconds on the monotonic clock, the one time base of every latency figure.
#pragma once

#include <chrono>

inline double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
