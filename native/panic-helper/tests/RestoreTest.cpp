// The restore launch over the fake launcher: bundle and process routes, the pending flag with its
// sequence numbers, failures, the timeout and the relaunched application's app.hello.
#include "fakes/PanicFixture.h"

namespace vigil {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::FakeLauncher;

// The time after which a launch still pending is given up. A test that relies on an attempt being
// pending must do so within these 200 ms.
constexpr auto kLaunchTimeout = 200ms;

class RestoreTest : public testing::PanicFixture {};

struct BundleCase {
  const char *name;
  const char *appPath;
  // None when no folder on the way up is a bundle.
  std::optional<std::string> bundle;
};

class MainAppBundleTest : public RestoreTest, public ::testing::WithParamInterface<BundleCase> {};

// Needs no armed helper and no launch: the bundle is worked out from the application's path alone.
TEST_P(MainAppBundleTest, FindsTheEnclosingBundle) {
  makeHelper(GetParam().appPath);
  EXPECT_EQ(access().mainAppBundleURL(), GetParam().bundle);
}

// The path itself may be the bundle, and the result has no trailing slash. The extension is
// compared with case, so Name.APP does not count, and the climb ends at the root without a result.
const BundleCase kBundleCases[] = {
    {"executable_inside_bundle", "/Applications/Name.app/Contents/MacOS/Name",
     "/Applications/Name.app"},
    {"bundle_itself", "/Applications/Name.app", "/Applications/Name.app"},
    {"bundle_with_trailing_slash", "/Applications/Name.app/", "/Applications/Name.app"},
    {"no_bundle_above", "/opt/tool/bin/tool", std::nullopt},
    {"upper_case_extension", "/Applications/Name.APP/Contents/MacOS/Name", std::nullopt},
    {"root", "/", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Paths, MainAppBundleTest, ::testing::ValuesIn(kBundleCases),
                         [](const auto &testInfo) { return std::string(testInfo.param.name); });

// "a b" must arrive as one argument. The path inside the bundle is replaced by the bundle's own.
TEST_F(RestoreTest, BundleRouteOpensTheBundleWithTheRestoreArguments) {
  makeArmedHelper("/Applications/Name.app/Contents/MacOS/Name", {"--panic-restore", "a b"});
  shortcuts->press();
  ASSERT_TRUE(waitForLog("launchRestore begin sequence=1\n"));
  const auto launches = launcher->recorded();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_TRUE(launches[0].bundle);
  EXPECT_EQ(launches[0].path, "/Applications/Name.app");
  EXPECT_EQ(launches[0].arguments, (std::vector<std::string>{"--panic-restore", "a b"}));
  // The fake leaves an open unanswered until it is told the outcome; no error means success.
  launcher->completeOpen(std::nullopt);
  EXPECT_TRUE(waitForLog(
      "launchRestore openApplication success sequence=1 appURL=/Applications/Name.app\n"));
  // Success leaves the attempt pending until the application says hello.
  shortcuts->press();
  EXPECT_TRUE(
      waitForLog("launchRestore skipped because launch is already pending reason=hotkey\n"));
}

// The search goes by the name and finds /opt/my.app, but the launcher denies that it is a bundle.
// The launch then falls back to the full application path, not to the folder.
TEST_F(RestoreTest, AFolderNamedLikeABundleThatIsNoneRunsAppPathItself) {
  makeArmedHelper("/opt/my.app/bin/app.sh");
  launcher->refuseBundles();
  shortcuts->press();
  ASSERT_TRUE(waitForLog("launchRestore Process.run success sequence=1 pid=4242\n"));
  EXPECT_TRUE(
      waitForLog("launchRestore not a bundle appURL=/opt/my.app, running appPath sequence=1\n"));
  const auto launches = launcher->recorded();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_FALSE(launches[0].bundle);
  EXPECT_EQ(launches[0].path, "/opt/my.app/bin/app.sh");
}

struct ProcessCase {
  const char *name;
  std::vector<std::string> restoreArgs;
};

class ProcessRouteTest : public RestoreTest, public ::testing::WithParamInterface<ProcessCase> {};

// An empty list stays empty: the launch adds no default of its own. The default argument comes
// from reading the session.
TEST_P(ProcessRouteTest, StartsTheExecutableWithExactlyTheRestoreArguments) {
  makeArmedHelper("/opt/tool/bin/tool", GetParam().restoreArgs);
  shortcuts->press();
  ASSERT_TRUE(waitForLog("launchRestore Process.run success sequence=1 pid=4242\n"));
  const auto launches = launcher->recorded();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_FALSE(launches[0].bundle);
  EXPECT_EQ(launches[0].path, "/opt/tool/bin/tool");
  EXPECT_EQ(launches[0].arguments, GetParam().restoreArgs);
}

const ProcessCase kProcessCases[] = {
    {"default_argument", {"--panic-restore"}},
    {"no_arguments", {}},
    {"several_arguments", {"--panic-restore", "--from", "x y"}},
};

INSTANTIATE_TEST_SUITE_P(Arguments, ProcessRouteTest, ::testing::ValuesIn(kProcessCases),
                         [](const auto &testInfo) { return std::string(testInfo.param.name); });

// A failed start must not leave the attempt pending, or the user would have to wait for the
// timeout. The failed attempt keeps its number, so the next one is 2.
TEST_F(RestoreTest, FailedStartClearsAtOnceSoTheNextPressTriesAgain) {
  makeArmedHelper("/opt/tool/bin/tool");
  launcher->failNextStarts("No such file or directory");
  shortcuts->press();
  ASSERT_TRUE(
      waitForLog("launchRestore Process.run failed sequence=1 error=No such file or directory\n"));
  shortcuts->press();
  EXPECT_TRUE(waitForLog("launchRestore queued reason=hotkey sequence=2\n"));
  // A skip here would mean that the failure had not cleared the attempt before the second press.
  EXPECT_EQ(logCount("launchRestore skipped"), 0u);
}

TEST_F(RestoreTest, FailedBundleOpenClearsAtOnce) {
  makeArmedHelper("/Applications/Name.app/Contents/MacOS/Name");
  shortcuts->press();
  ASSERT_TRUE(waitForLog("launchRestore begin sequence=1\n"));
  // Unlike a failed process start, this failure arrives later, through the completion, and has to
  // clear the pending attempt from there.
  launcher->completeOpen("The application cannot be opened.");
  ASSERT_TRUE(
      waitForLog("launchRestore openApplication failed sequence=1 "
                 "error=The application cannot be opened.\n"));
  shortcuts->press();
  EXPECT_TRUE(waitForLog("launchRestore queued reason=hotkey sequence=2\n"));
}

// The process starts well but never says hello, so only the timeout can end the attempt. The
// skipped press takes no number: the launch after the reset is 2, not 3.
TEST_F(RestoreTest, PendingLaunchIsResetAfterTheTimeout) {
  makeArmedHelper("/opt/tool/bin/tool", {"--panic-restore"}, kNeverDue, kLaunchTimeout);
  shortcuts->press();
  ASSERT_TRUE(waitForLog("launchRestore Process.run success sequence=1"));
  shortcuts->press();
  ASSERT_TRUE(waitForLog("launchRestore skipped because launch is already pending reason=hotkey"));
  ASSERT_TRUE(waitForLog("launchRestore pending timeout reset sequence=1\n"));
  shortcuts->press();
  EXPECT_TRUE(waitForLog("launchRestore queued reason=hotkey sequence=2\n"));
}

TEST_F(RestoreTest, RelaunchedApplicationsHelloClearsThePendingLaunch) {
  makeArmedHelper("/opt/tool/bin/tool", {"--panic-restore"}, kNeverDue, kLaunchTimeout);
  shortcuts->press();
  ASSERT_TRUE(waitForLog("launchRestore Process.run success sequence=1"));
  // The hello is what completes a launch; a successful start alone leaves it pending.
  const Client relaunched = connectAuthenticated(4242);
  // While the application is connected a press would ask it to shut down; it must be gone for the
  // press to launch again.
  disconnect(relaunched);
  shortcuts->press();
  EXPECT_TRUE(waitForLog("launchRestore queued reason=hotkey sequence=2\n"));
  // Attempt 1's timeout finds another attempt current and stays silent.
  dispatcher.pumpFor(kLaunchTimeout + 100ms);
  EXPECT_EQ(logCount("pending timeout reset sequence=1"), 0u);
}

// Attempt 1 times out while its open is still unanswered, and attempt 2 takes its place. The late
// answer to attempt 1 must be logged under its own number without touching attempt 2.
TEST_F(RestoreTest, LateFailureOfAnOlderAttemptLeavesTheNewerPending) {
  makeArmedHelper("/Applications/Name.app/Contents/MacOS/Name", {}, kNeverDue, kLaunchTimeout);
  shortcuts->press();
  ASSERT_TRUE(waitForLog("launchRestore pending timeout reset sequence=1\n"));
  shortcuts->press();
  ASSERT_TRUE(waitForLog("launchRestore begin sequence=2\n"));

  launcher->completeOpen("too late");
  ASSERT_TRUE(waitForLog("launchRestore openApplication failed sequence=1 error=too late\n"));
  // Has to fall within the 200 ms of attempt 2. Had the late failure cleared the pending flag,
  // this press would be queued as sequence 3 instead of skipped.
  shortcuts->press();
  EXPECT_TRUE(waitForLog("launchRestore skipped because launch is already pending reason=hotkey"));
  EXPECT_EQ(logCount("launchRestore queued"), 2u);
  // Let attempt 2's timeout run before the helper goes.
  EXPECT_TRUE(waitForLog("launchRestore pending timeout reset sequence=2\n"));
}

}  // namespace
}  // namespace vigil
