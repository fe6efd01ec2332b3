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

  // "create #1", "initialize #1 48000/1/480", "delay #1 12", "reverse #1 480", "capture #1 480"
  std::vector<std::string> calls;
  int instancesCreated = 0;
  int instancesAlive = 0;
};

// Reset to defaults by each test's fixture.
FakeApmScript& fakeApm();

}  // namespace mossgate
