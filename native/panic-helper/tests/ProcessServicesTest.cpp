// The Linux launcher and process killer on real processes: arguments passed as they are, a process
// group of its own, only the standard descriptors, children reaped, bundles told from folders,
// errors described; and kills that reach only the connected process or an ancestor it may name.
#include "TempDir.h"
#include "fakes/PumpedDispatcher.h"
#include "platform/linux/PidfdProcessKiller.h"
#include "platform/linux/SpawnLauncher.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstring>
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
  // The condition is tested before the clock, so one that already holds returns without sleeping,
  // and one that comes true during the last sleep still counts.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A process that has ended keeps its /proc entry until its parent has waited for it. False
// therefore means ended and reaped, not merely killed.
bool processExists(std::int32_t pid) {
  return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// Fields 4 to 6 of /proc/<pid>/stat, after the parenthesised command name.
struct Links {
  long parent = 0, group = 0, session = 0;
};

Links linksOf(std::int32_t pid) {
  const std::string stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name may itself hold spaces and parentheses, so the search is for the last ")",
  // and 2 more skips it and the space. "42 (a) b) S 1 42 7" leaves "S 1 42 7": parent 1, group 42,
  // session 7.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  // Field 3 is read only to step over it.
  std::string state;
  Links links;
  fields >> state >> links.parent >> links.group >> links.session;
  return links;
}

class SpawnLauncherTest : public ::testing::Test {
 protected:
  // A script that writes each argument on a line of its own into `out`, and the targets of its
  // open descriptors into `fds`; then it exits, or it waits to be killed.
  std::string writeRecorder(const std::filesystem::path &path, bool stayAlive) {
    std::filesystem::create_directories(path.parent_path());
    const auto out = dir.path() / "out";
    // The arguments go to out.tmp, which is then renamed, so once `out` exists it is complete, and
    // so is `fds`, written before it. Streaming a path puts it in quotes, which the shell needs if
    // it holds spaces. `exec` keeps the pid: the sleeping process is the one the launcher started.
    // The stream is a temporary, so the file is closed before anyone runs it.
    std::ofstream(path) << "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done > "
                        << (dir.path() / "fds")
                        << "\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << out
                        << ".tmp\nmv " << out << ".tmp " << out
                        << (stayAlive ? "\nexec sleep 600\n" : "\n");
    // The launcher executes the script directly, so it needs the execute permission as well as its
    // #! line.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  std::string recordedArguments() {
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(dir.path() / "out"); }));
    return testing::readFile(dir.path() / "out");
  }

  testing::TempDir dir;
  // Declared before the launcher, which is built from it and is destroyed first.
  testing::PumpedDispatcher dispatcher;
  SpawnLauncher launcher{dispatcher};
};

// The arguments are chosen to break if a shell came between: "two words" would be split, the empty
// one lost and "$HOME;*" expanded. The recorder stays alive so that its /proc entry can be read.
TEST_F(SpawnLauncherTest, ProcessGetsExactlyItsArgumentsInAGroupOfItsOwnAndIsReaped) {
  const std::string app = writeRecorder(dir.path() / "bin" / "tool", true);
  const ProcessStart start =
      launcher.runProcess(app, {"--panic-restore", "two words", "", "$HOME;*"});
  ASSERT_TRUE(start.pid) << start.error;
  // Also waits until the script is running, so the links read next are those of the started
  // process in its final state.
  EXPECT_EQ(recordedArguments(), "--panic-restore\ntwo words\n\n$HOME;*\n");
  const Links links = linksOf(*start.pid);
  // A group number equal to the pid means that the process leads a group of its own.
  EXPECT_EQ(links.group, *start.pid);
  // A new session would give it its own group too, so the session is compared with the test's. It
  // matters for the killer, which refuses an ancestor that leads a session, as tested further
  // down.
  EXPECT_EQ(links.session, linksOf(::getpid()).session) << "it must not lead a session";

  ::kill(*start.pid, SIGKILL);
  // The test never waits for the pid itself, so the entry can vanish only if the launcher reaps
  // its child.
  EXPECT_TRUE(eventually([&] { return !processExists(*start.pid); })) << "left as a zombie";
}

TEST_F(SpawnLauncherTest, OnlyTheStandardDescriptorsReachTheProcess) {
  int inherited[2];
  ASSERT_EQ(::pipe(inherited), 0);  // without close-on-exec, as a descriptor vigil inherited
  // The link text names the pipe itself, not the descriptor number, and both ends share it. One
  // search therefore finds either end under whatever number it might reach the process.
  const std::string pipe =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(inherited[0]));
  const ProcessStart start = launcher.runProcess(writeRecorder(dir.path() / "tool", false), {});
  ASSERT_TRUE(start.pid) << start.error;
  // Called for its waiting only: after it, `fds` is complete.
  recordedArguments();
  const std::string fds = testing::readFile(dir.path() / "fds");
  EXPECT_EQ(fds.find(pipe), std::string::npos) << fds;
  ::close(inherited[0]);
  ::close(inherited[1]);
}

// Failures to execute are known when runProcess returns: no pid, and the system's words for the
// error.
TEST_F(SpawnLauncherTest, MissingOrNonExecutableFileIsDescribed) {
  const auto missing = launcher.runProcess((dir.path() / "missing").string(), {});
  EXPECT_FALSE(missing.pid);
  EXPECT_EQ(missing.error, "No such file or directory");

  const auto notExecutable = launcher.runProcess(dir.write("plain", "text"), {});
  EXPECT_FALSE(notExecutable.pid);
  EXPECT_EQ(notExecutable.error, "Permission denied");
}

// get() blocks this thread, and nothing pumps the dispatcher meanwhile, so the completion must not
// depend on the main loop. The callback notes its own thread id to prove where it ran.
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

// The name alone decides nothing: my.app lacks Contents/MacOS/my, and Empty.app has a folder in
// the place of the executable.
TEST_F(SpawnLauncherTest, ABundleIsAFolderWithItsMainExecutable) {
  writeRecorder(dir.path() / "Name.app" / "Contents" / "MacOS" / "Name", false);
  writeRecorder(dir.path() / "my.app" / "bin" / "app.sh", false);
  std::filesystem::create_directories(dir.path() / "Empty.app" / "Contents" / "MacOS" / "Empty");
  EXPECT_TRUE(launcher.isApplicationBundle((dir.path() / "Name.app").string()));
  EXPECT_FALSE(launcher.isApplicationBundle((dir.path() / "my.app").string()));
  EXPECT_FALSE(launcher.isApplicationBundle((dir.path() / "Empty.app").string()));
}

// Only the final .app is taken off, so My.Tool.app gives My.Tool, and a trailing slash is ignored.
TEST(BundleExecutablePath, IsContentsMacOSAndTheBundleName) {
  EXPECT_EQ(bundleExecutablePath("/Applications/Name.app"),
            "/Applications/Name.app/Contents/MacOS/Name");
  EXPECT_EQ(bundleExecutablePath("/A/My.Tool.app/"), "/A/My.Tool.app/Contents/MacOS/My.Tool");
}

// Processes that connect to a socket of the test and then wait as `sleep 600`, keeping the
// connection: the accepted end names them as its peer.
class PidfdProcessKillerTest : public ::testing::Test {
 protected:
  // The socket listens before the first fork, so a child can connect at once, even before the test
  // accepts.
  PidfdProcessKillerTest() {
    address.sun_family = AF_UNIX;
    const std::string path = (dir.path() / "s").string();
    // Copies at most one byte less than the array holds; the address is zeroed at its declaration,
    // so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Close-on-exec, so that the sleeping children do not keep the listening socket open.
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 8), 0);
  }
  ~PidfdProcessKillerTest() override {
    // Holds only children not yet waited for. A test that reaps its child must clear the list,
    // since the number may by then belong to another process.
    for (const pid_t pid : started) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    // Their parent reaps them; left alive, they would hold the test's output open for 10 minutes.
    for (const pid_t pid : grandchildren) ::kill(pid, SIGKILL);
    for (const int fd : accepted) ::close(fd);
    ::close(listener);
  }

  struct Connected {
    pid_t pid;
    std::shared_ptr<PeerProcess> peer;
  };

  // The peer is the child, or with `sessionLeaderParent` a grandchild whose parent leads a session
  // of its own.
  Connected startConnected(bool sessionLeaderParent = false) {
    // The child never returns to the test: each of its paths ends in exec or _exit, so the
    // fixture's destructor does not run twice.
    const pid_t child = ::fork();
    if (child == 0) {
      if (sessionLeaderParent) {
        ::setsid();
        // The session leader turns into a sleep here, while its own child goes on below and makes
        // the connection.
        if (::fork() != 0) ::execlp("sleep", "sleep", "600", nullptr);
      }
      // Without close-on-exec, unlike the test's other sockets: the connection has to survive the
      // exec of sleep.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::_exit(127);
      }
      ::execlp("sleep", "sleep", "600", nullptr);
      ::_exit(127);
    }
    started.push_back(child);
    // Blocks until the child has connected, so the peer exists when it is identified.
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    accepted.push_back(fd);
    auto peer = killer.identifyPeer(fd);
    EXPECT_TRUE(peer);
    // fork gave only the session leader's pid; the grandchild's is learnt from the connection. It
    // is kept apart because this process is not its parent and cannot wait for it.
    if (sessionLeaderParent && peer) grandchildren.push_back(peer->pid());
    return {peer ? peer->pid() : 0, peer};
  }

  testing::TempDir dir;
  PidfdProcessKiller killer;
  sockaddr_un address{};
  int listener = -1;
  std::vector<pid_t> started;
  std::vector<pid_t> grandchildren;
  std::vector<int> accepted;
};

TEST_F(PidfdProcessKillerTest, KillsThePeerItself) {
  const Connected app = startConnected();
  const KillTarget target = killer.target(app.pid, app.peer.get());
  ASSERT_TRUE(target.process) << target.refusal;
  target.process->kill();
  int status = 0;
  ASSERT_EQ(::waitpid(app.pid, &status, 0), app.pid);
  // Already reaped, so the destructor must not signal this number again.
  started.clear();
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

// Some of these pids are real ancestors of the peer, so ancestry alone does not make a pid
// acceptable.
TEST_F(PidfdProcessKillerTest, RefusesWhatThePeerMayNotName) {
  const Connected app = startConnected();
  const Connected other = startConnected();
  const Connected helper = startConnected(true);
  // The connected process is the grandchild, so its parent is the one that called setsid.
  const auto sessionLeader = static_cast<std::int32_t>(linksOf(helper.pid).parent);
  struct Case {
    std::int32_t pid;
    const PeerProcess *peer;
    std::string refusal;
  };
  // `other` is connected too, but is only a sibling of `app`. The test process plays vigil: it is
  // the parent of `app` and is still refused, as is its own parent. Without a peer even the right
  // pid is refused.
  const Case cases[] = {
      {other.pid, app.peer.get(), "is not peerPid=" + std::to_string(app.pid) + " or its ancestor"},
      {1, app.peer.get(), "is pid 1"},
      {::getpid(), app.peer.get(), "is vigil"},
      {::getppid(), app.peer.get(), "is an ancestor of vigil"},
      {sessionLeader, helper.peer.get(), "leads a session"},
      {app.pid, nullptr, "has no known peer"},
  };
  for (const Case &c : cases) {
    const KillTarget target = killer.target(c.pid, c.peer);
    EXPECT_FALSE(target.process) << c.refusal;
    EXPECT_EQ(target.refusal, c.refusal);
  }
  ::kill(sessionLeader, SIGKILL);
}

TEST_F(PidfdProcessKillerTest, APeerThatHasEndedIsNeverTakenForItsPidsNextOwner) {
  const Connected app = startConnected();
  // Captured while the process lives, as the helper does between the hello and the deadline.
  const KillTarget captured = killer.target(app.pid, app.peer.get());
  ASSERT_TRUE(captured.process);
  ::kill(app.pid, SIGKILL);
  // Until this wait the dead process still holds its pid; afterwards the number is free for
  // another process.
  ASSERT_EQ(::waitpid(app.pid, nullptr, 0), app.pid);
  started.clear();
  // Gone before the kill: nothing is signalled, whatever now has the number.
  captured.process->kill();
  EXPECT_EQ(killer.target(app.pid, app.peer.get()).refusal, "has gone");
}

}  // namespace
}  // namespace vigil::platform
