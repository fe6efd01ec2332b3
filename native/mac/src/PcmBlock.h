// An owned block of interleaved signed 16-bit samples: written once on the audio thread, then
// handed on whole, so that its memory can become the consumer's without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mac {

struct PcmBlock {
  std::unique_ptr<std::int16_t[]> samples;
  std::size_t count = 0;

  // Left uninitialised: the writer fills every sample.
  static PcmBlock Allocate(std::size_t count) {
    return PcmBlock{std::make_unique_for_overwrite<std::int16_t[]>(count), count};
  }
};

}  // namespace mac
