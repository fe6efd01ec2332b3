// SampleClock: anchor plus frames-since-anchor at the sample rate, in whole nanoseconds.
#include "pulse_plumbing/SampleClock.h"

#include <algorithm>

namespace pulse_plumbing {

uint64_t SampleClock::endNs() const {
  // Split so that the product cannot overflow for any frame count a stream reaches.
  const uint64_t seconds = framesSinceAnchor_ / sampleRate_;
  const uint64_t rest = framesSinceAnchor_ % sampleRate_;
  return anchorNs_ + seconds * 1'000'000'000u + rest * 1'000'000'000u / sampleRate_;
}

uint64_t SampleClock::stamp(uint64_t measuredNs, uint64_t frames) {
  if (!anchored_) {
    anchorNs_ = everAnchored_ ? std::max(measuredNs, endNs()) : measuredNs;
    framesSinceAnchor_ = 0;
    anchored_ = everAnchored_ = true;
  }
  const uint64_t stampNs = endNs();
  framesSinceAnchor_ += frames;
  return stampNs;
}

}  // namespace pulse_plumbing
