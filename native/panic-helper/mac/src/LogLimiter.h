// Bounds the log under floods of one kind of line. A line's kind is its message up to the first
// '=' (the fixed text of most lines); each kind may write a burst of lines and then a steady
// trickle. Lines past that are counted and reported by one line once that kind may write again,
// so a flood of one kind never hides the other kinds.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vigil {

class LogLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  struct Admission {
    // The lines to write first: reports of lines dropped earlier.
    std::vector<std::string> reports;
    bool admitted = false;
  };

  static constexpr double kBurstLines = 100;
  static constexpr double kLinesPerSecond = 1;
  // Kinds past this many share one allowance: a bound on what the limiter itself holds.
  static constexpr std::size_t kMaxKinds = 256;
  static constexpr std::size_t kMaxKindLength = 64;

  Admission admit(std::string_view message, Clock::time_point now);

 private:
  struct Allowance {
    double lines = kBurstLines;
    Clock::time_point refilled;
    std::size_t dropped = 0;
  };

  Allowance &allowanceOf(std::string_view message, Clock::time_point now);
  void refill(Allowance &allowance, Clock::time_point now) const;

  std::map<std::string, Allowance, std::less<>> kinds;
  std::size_t kindsWithDrops = 0;
};

}  // namespace vigil
