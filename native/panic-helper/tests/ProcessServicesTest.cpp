// The Linux launcher and process killer on real processes: arguments passed as they are, a new
// session, children reaped, errors described, and kills that reach only the captured process.
#include "TempDir.h"
#include "platform/linux/PidfdProcessKiller.h"
#include "platform/linux/SpawnLauncher.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace vigil::platform {
namespace {

using namespace std::chrono_literals;

// Waits up to 10 s for a condition that another process brings about.
bool eventually(const std::function<bool()> &condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool processExists(std::int32_t pid) {
  return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// Field 6 of /proc/<pid>/stat, after the parenthesised command name.
long sessionOf(std::int32_t pid) {
  const std::string stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long parent = 0, group = 0, session = 0;
  fields >> state >> parent >> group >> session;
  return session;
}

class SpawnLauncherTest : public ::testing::Test {
 protected:
  // A script that writes each argument on a line of its own into `out`; then it exits, or it waits
  // to be killed.
  std::string writeRecorder(const std::filesystem::path &path, bool stayAlive) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                        << (dir.path() / "out.tmp") << "\nmv " << (dir.path() / "out.tmp") << ' '
                        << (dir.path() / "out") << (stayAlive ? "\nexec sleep 600\n" : "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  std::string recordedArguments() {
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(dir.path() / "out"); }));
    return testing::readFile(dir.path() / "out");
  }

  testing::TempDir dir;
  SpawnLauncher launcher;
};

TEST_F(SpawnLauncherTest, ProcessGetsExactlyItsArgumentsInANewSessionAndIsReaped) {
  const std::string app = writeRecorder(dir.path() / "bin" / "tool", true);
  const ProcessStart start =
      launcher.runProcess(app, {"--panic-restore", "two words", "", "$HOME;*"});
  ASSERT_TRUE(start.pid) << start.error;
  EXPECT_EQ(recordedArguments(), "--panic-restore\ntwo words\n\n$HOME;*\n");
  EXPECT_EQ(sessionOf(*start.pid), *start.pid);

  ::kill(*start.pid, SIGKILL);
  EXPECT_TRUE(eventually([&] { return !processExists(*start.pid); })) << "left as a zombie";
}

TEST_F(SpawnLauncherTest, MissingOrNonExecutableFileIsDescribed) {
  const auto missing = launcher.runProcess((dir.path() / "missing").string(), {});
  EXPECT_FALSE(missing.pid);
  EXPECT_EQ(missing.error, "No such file or directory");

  const auto notExecutable = launcher.runProcess(dir.write("plain", "text"), {});
  EXPECT_FALSE(notExecutable.pid);
  EXPECT_EQ(notExecutable.error, "Permission denied");
}

TEST_F(SpawnLauncherTest, BundleStartsItsMainExecutableAndCompletesFromAnotherThread) {
  writeRecorder(dir.path() / "Name.app" / "Contents" / "MacOS" / "Name", false);
  std::promise<std::pair<std::optional<std::string>, std::thread::id>> completed;
  launcher.openApplication((dir.path() / "Name.app").string(), {"--panic-restore"},
                           [&](std::optional<std::string> error) {
                             completed.set_value({error, std::this_thread::get_id()});
                           });
  const auto [error, thread] = completed.get_future().get();
  EXPECT_EQ(error, std::nullopt);
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_EQ(recordedArguments(), "--panic-restore\n");
}

TEST_F(SpawnLauncherTest, BundleWithoutMainExecutableCompletesWithTheError) {
  std::filesystem::create_directories(dir.path() / "Empty.app");
  std::promise<std::optional<std::string>> completed;
  launcher.openApplication((dir.path() / "Empty.app").string(), {},
                           [&](std::optional<std::string> error) { completed.set_value(error); });
  EXPECT_EQ(completed.get_future().get(), "No such file or directory");
}

TEST(BundleExecutablePath, IsContentsMacOSAndTheBundleName) {
  EXPECT_EQ(bundleExecutablePath("/Applications/Name.app"),
            "/Applications/Name.app/Contents/MacOS/Name");
  EXPECT_EQ(bundleExecutablePath("/A/My.Tool.app/"), "/A/My.Tool.app/Contents/MacOS/My.Tool");
}

// A child of this test that waits to be killed.
pid_t startSleeper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("sleep", "sleep", "600", nullptr);
    ::_exit(127);
  }
  return pid;
}

TEST(PidfdProcessKiller, KillsTheCapturedProcess) {
  const pid_t pid = startSleeper();
  ASSERT_GT(pid, 0);
  PidfdProcessKiller killer;
  killer.capture(pid)->kill();
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(PidfdProcessKiller, ProcessGoneBeforeTheKillIsNotAnError) {
  const pid_t pid = startSleeper();
  ASSERT_GT(pid, 0);
  PidfdProcessKiller killer;
  const auto captured = killer.capture(pid);
  ::kill(pid, SIGKILL);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  captured->kill();
  // Never existed at capture time: nothing to kill, whatever later takes the number.
  killer.capture(pid)->kill();
}

}  // namespace
}  // namespace vigil::platform
