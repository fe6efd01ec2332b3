// Stamps recorded blocks from the frames delivered: anchored once at a measured time, then
// advanced by each block's length, so stamps never repeat, never go backwards and never drift
// from the sample count. A discontinuity (a new stream) re-anchors it, never behind where it is.
#pragma once

#include <cstdint>

namespace pulse_plumbing {

class SampleClock {
 public:
  explicit SampleClock(uint32_t sampleRate) : sampleRate_(sampleRate == 0 ? 1 : sampleRate) {}

  // The stamp of a block of frames whose first frame was measured at measuredNs; the next
  // block's stamp is this one plus frames at the sample rate.
  uint64_t stamp(uint64_t measuredNs, uint64_t frames);
  // The next block re-anchors at its measured time, or where the last block ended if later.
  void restart() { anchored_ = false; }
  // Whether stamp ignores its measured time (it counts on from the anchor).
  bool anchored() const { return anchored_; }

 private:
  uint64_t endNs() const;

  uint32_t sampleRate_;
  bool anchored_ = false;
  bool everAnchored_ = false;
  uint64_t anchorNs_ = 0;
  uint64_t framesSinceAnchor_ = 0;
};

}  // namespace pulse_plumbing
