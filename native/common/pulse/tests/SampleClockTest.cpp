// SampleClock: stamps advance by the frames delivered; a restart only ever moves forward.
#include <gtest/gtest.h>

#include "pulse_plumbing/SampleClock.h"

namespace pulse_plumbing {
namespace {

TEST(SampleClock, AdvancesByFramesWhateverTheMeasuredTimesSay) {
  SampleClock clock(48000);
  EXPECT_EQ(clock.stamp(1'000'000'000, 480), 1'000'000'000u);
  // Measured times that jitter (late, early, repeated) change nothing once anchored.
  EXPECT_EQ(clock.stamp(1'030'000'000, 480), 1'010'000'000u);
  EXPECT_EQ(clock.stamp(1'005'000'000, 240), 1'020'000'000u);
  EXPECT_EQ(clock.stamp(1'005'000'000, 1), 1'025'000'000u);
  EXPECT_EQ(clock.stamp(0, 480), 1'025'020'833u);  // whole nanoseconds, never drifting
}

TEST(SampleClock, RestartReanchorsForwardOnly) {
  struct Case {
    const char* name;
    uint64_t measuredAfterRestart;
    uint64_t expected;
  };
  // Before the restart the clock has run from 1 s for 10 ms: its end is 1.010 s.
  for (const Case& c :
       {Case{"time was lost: jumps to the measured time", 1'500'000'000, 1'500'000'000},
        Case{"measured earlier than the end: continues at the end", 1'002'000'000,
             1'010'000'000}}) {
    SampleClock clock(48000);
    clock.stamp(1'000'000'000, 480);
    clock.restart();
    EXPECT_EQ(clock.stamp(c.measuredAfterRestart, 480), c.expected) << c.name;
    EXPECT_EQ(clock.stamp(0, 480), c.expected + 10'000'000) << c.name;
  }
}

}  // namespace
}  // namespace pulse_plumbing
