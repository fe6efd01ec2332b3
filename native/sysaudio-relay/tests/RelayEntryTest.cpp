// The entry's modes over a fake platform: flags anywhere, check winning, start failures.
#include <gtest/gtest.h>

#include "FakeAudioStream.h"
#include "StandardStreamCapture.h"
#include "SysaudioRelay.h"

namespace sysaudio_relay {

namespace {

// Runs SysaudioRelay::main in process against a fake platform and compares the exit status and
// both standard streams. run redirects the two descriptors before the call and restores them
// before building the Outcome. One table covers the permission flags, and a separate test takes
// the capture path with a stream that fails to start.
struct Outcome {
  int status;
  std::string out, err;
};

Outcome run(const std::vector<std::string>& arguments, FakeRelayPlatform& platform) {
  StandardStreamCapture out(STDOUT_FILENO), err(STDERR_FILENO);
  int status = SysaudioRelay::main(arguments, platform);
  auto outBytes = out.bytes(), errBytes = err.bytes();
  return {status, std::string(outBytes.begin(), outBytes.end()),
          std::string(errBytes.begin(), errBytes.end())};
}

TEST(RelayEntry, PermissionModes) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // What the fake answers. The request rows give the two opposite values, so an answer taken
    // from the wrong call would show.
    bool preflight, request;
    std::string out;
    int requests;
  };
  const Case cases[] = {
      {"check granted", {"relay", "--check-permission"}, true, false, "granted\n", 0},
      {"check never says denied",
       {"relay", "--check-permission"},
       false,
       false,
       "not-determined\n",
       0},
      {"request granted", {"relay", "--request-permission"}, false, true, "granted\n", 1},
      {"request refused", {"relay", "--request-permission"}, true, false, "denied\n", 1},
      {"both flags run only the check",
       {"relay", "--request-permission", "--check-permission"},
       true,
       true,
       "granted\n",
       0},
      {"flag as the program path counts", {"--check-permission"}, true, true, "granted\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new platform for each row, so the request count and the stream configuration start afresh.
    FakeRelayPlatform platform;
    platform.preflightAnswer = c.preflight;
    platform.requestAnswer = c.request;
    Outcome outcome = run(c.arguments, platform);
    // A refusal also exits with 0; the answer is in the printed word.
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(platform.requests, c.requests);
    EXPECT_FALSE(platform.stream.configuration) << "no capture started";
  }
}

TEST(RelayEntry, StartFailureWritesOneFailedLineAndNothingOnStandardOutput) {
  FakeRelayPlatform platform;
  platform.stream.startError = CaptureError{"SCKCapture", 1, "No displays found"};
  // The extra "s" makes this a different word from the check flag, so it falls through to capture,
  // as does the unknown -x.
  Outcome outcome = run({"relay", "--check-permissions", "-x"}, platform);
  EXPECT_EQ(outcome.status, 1);
  // Only the description is printed, without the domain or code.
  EXPECT_EQ(outcome.err, "FAILED: No displays found\n");
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(platform.stream.configuration) << "a near-miss flag still captures";
}

}  // namespace

}  // namespace sysaudio_relay
