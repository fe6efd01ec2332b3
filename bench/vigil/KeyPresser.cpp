// xdotool reading commands from a pipe on its standard input, one line per press.
#include "KeyPresser.h"

#include <unistd.h>

#include "FrameSocket.h"
#include "MonotonicClock.h"

KeyPresser::KeyPresser() : xdotool_(SpawnChild({"xdotool", "-"}, kPipeStdin)) {}

double KeyPresser::Press(const std::string& keys) {
  const std::string line = "key --delay 0 " + keys + "\n";
  const double now = NowMs();
  WriteAll(xdotool_.stdinFd, line.data(), line.size());
  return now;
}
