// A scriptable stand-in for the processing library: tests set the codes it answers with and
// read back the calls it received, in order.
#pragma once

#include <string>
#include <vector>

namespace mossgate {

struct FakeApmScript {
  bool yieldsInstance = true;
  int initializeResult = 0;
  int refusedDelayMs = -1000;  // a delay equal to this is answered with delayRefusal
  int delayRefusal = 0;
  int reverseResult = 0;
  int captureResult = 0;

  // "create #1", "initialize #1 16000/1/160 reverse 48000/2/480" (rate/channels/frames of the
  // capture stream, then of the reverse stream), "delay #1 12", "reverse #1 960", "capture #1 160"
  std::vector<std::string> calls;
  int instancesCreated = 0;
  int instancesAlive = 0;
};

// Reset to defaults by each test's fixture.
FakeApmScript& fakeApm();

}  // namespace mossgate
