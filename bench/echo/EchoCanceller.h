// What the quality benchmark needs of an echo canceller: one 10 ms frame of far-end and
// microphone samples in, the cleaned microphone frame out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class EchoCanceller {
 public:
  virtual ~EchoCanceller() = default;
  virtual std::vector<int16_t> ProcessFrame(std::span<const int16_t> farEnd,
                                            std::span<const int16_t> microphone) = 0;
};
