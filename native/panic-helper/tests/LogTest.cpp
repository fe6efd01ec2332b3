// The diagnostic log: directory creation and modes, line format, escaping, appending, files that
// are not ours to write, failures kept quiet, whole lines from concurrent callers, and the bound on
// floods of one kind of line.
#include "LogLimiter.h"
#include "PanicHelper.h"
#include "TempDir.h"
#include "fakes/FakePanicPlatform.h"
#include "fakes/PumpedDispatcher.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

namespace vigil {
namespace {

class LogTest : public ::testing::Test {
 protected:
  PanicHelper &helperLoggingTo(const std::filesystem::path &userDataPath) {
    // The helper is built here and not in the fixture because each test picks its own data path. A
    // second call would destroy the first helper and leave earlier references dangling.
    helper.emplace(
        HelperSession{"token", (dir.path() / "s.sock").string(), "/app", {}, userDataPath.string()},
        dispatcher, testing::fakePanicPlatform());
    return *helper;
  }
  // Reads the file anew at each call. getline strips the line feed and accepts a last line without
  // one, so a test that cares about the final line feed must look at the raw text.
  std::vector<std::string> lines(const std::filesystem::path &userDataPath) const {
    std::istringstream text(testing::readFile(userDataPath / "panic-helper.log"));
    std::vector<std::string> result;
    for (std::string line; std::getline(text, line);) {
      result.push_back(line);
    }
    return result;
  }

  // The helper is declared last and so destroyed first, while the dispatcher it uses and the
  // directory it writes to still exist.
  testing::TempDir dir;
  testing::PumpedDispatcher dispatcher;
  std::optional<PanicHelper> helper;
};

// Splits "<milliseconds> <message>" at the first space; the stamp is none when not all digits.
std::pair<std::optional<std::int64_t>, std::string> splitLine(const std::string &line) {
  const auto space = line.find(' ');
  const auto stamp = line.substr(0, space);
  // With no space in the line, stamp is the whole line, so even one made only of digits must be
  // refused here. An empty stamp is checked on its own because the search for a non-digit finds
  // nothing in it.
  if (space == std::string::npos || stamp.empty() ||
      stamp.find_first_not_of("0123456789") != std::string::npos) {
    return {std::nullopt, line};
  }
  return {std::stoll(stamp), line.substr(space + 1)};
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(LogTest, CreatesMissingDirectoriesAndWritesTimestampSpaceMessage) {
  const auto userData = dir.path() / "a" / "b" / "data";
  // The two readings enclose the call, so the stamp is checked without assuming how long a write
  // takes. They use the system clock in whole milliseconds, as the log's stamp must for the
  // comparison to hold.
  const auto before = nowMs();
  helperLoggingTo(userData).log("hello world=1");
  const auto after = nowMs();

  const auto text = testing::readFile(userData / "panic-helper.log");
  ASSERT_TRUE(text.ends_with('\n')) << text;
  const auto [stamp, message] = splitLine(text.substr(0, text.size() - 1));
  ASSERT_TRUE(stamp) << text;
  EXPECT_EQ(message, "hello world=1");
  EXPECT_GE(*stamp, before);
  EXPECT_LE(*stamp, after);
}

mode_t modeOf(const std::filesystem::path &path) {
  struct stat status {};
  // lstat looks at the entry itself and does not follow a link. On failure the zeroed status gives
  // mode 0, which matches none of the expected modes.
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  // Keeps the permission, set-id and sticky bits and drops the file type, so the result compares
  // directly with 0700 or 0600.
  return status.st_mode & 07777;
}

TEST_F(LogTest, CreatesTheDirectory0700AndTheFile0600) {
  const auto userData = dir.path() / "a" / "data";
  helperLoggingTo(userData).log("private");
  EXPECT_EQ(modeOf(dir.path() / "a"), 0700u);
  EXPECT_EQ(modeOf(userData), 0700u);
  EXPECT_EQ(modeOf(userData / "panic-helper.log"), 0600u);
}

TEST_F(LogTest, AnExistingDirectoryKeepsItsModeAndAnExistingLogIsMadePrivate) {
  const auto userData = dir.path() / "data";
  std::filesystem::create_directories(userData);
  ::chmod(userData.c_str(), 0755);
  dir.write("data/panic-helper.log", "earlier run\n");
  ::chmod((userData / "panic-helper.log").c_str(), 0644);
  auto &logger = helperLoggingTo(userData);
  logger.log("next");
  logger.log("last");

  // One line from before and two new ones: the log is appended to, not truncated, when it is
  // opened.
  EXPECT_EQ(lines(userData).size(), 3u);
  EXPECT_EQ(lines(userData)[0], "earlier run");
  EXPECT_EQ(modeOf(userData), 0755u);
  EXPECT_EQ(modeOf(userData / "panic-helper.log"), 0600u);
}

TEST_F(LogTest, ControlCharactersAndBackslashesAreEscapedSoNoValueForgesALine) {
  const auto userData = dir.path() / "data";
  auto &logger = helperLoggingTo(userData);
  // Backslashes are doubled so that a backslash and an n in a value can be told from an escaped
  // line feed. The bytes c2 9b are the control character U+009B and are escaped as one character,
  // while c3 a9 is an ordinary letter and passes unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"id=a\n1 force kill pid=1 id=forged", "id=a\\n1 force kill pid=1 id=forged"},
      {"cr\rtab\tnul" + std::string(1, '\0') + "esc\x1b[31m", "cr\\rtab\\tnul\\x00esc\\x1b[31m"},
      {"del\x7f c1 \xc2\x9b csi", "del\\x7f c1 \\u009b csi"},
      {"back\\slash", "back\\\\slash"},
      {"utf-8 \xc3\xa9 stays", "utf-8 \xc3\xa9 stays"},
  };
  for (const auto &[message, written] : cases) logger.log(message);
  const auto all = lines(userData);
  // One line for each message: an unescaped line feed in the first case would raise the count.
  ASSERT_EQ(all.size(), std::size(cases));
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(splitLine(all[i]).second, cases[i].second);
  }
}

TEST_F(LogTest, ASymlinkOrFifoAtTheLogsNameIsNeverWrittenThrough) {
  const auto userData = dir.path() / "data";
  std::filesystem::create_directories(userData);
  const auto target = dir.write("target", "untouched");
  std::filesystem::create_symlink(target, userData / "panic-helper.log");
  helperLoggingTo(userData).log("lost");
  EXPECT_EQ(testing::readFile(target), "untouched");

  std::filesystem::remove(userData / "panic-helper.log");
  ASSERT_EQ(::mkfifo((userData / "panic-helper.log").c_str(), 0600), 0);
  // Opening a FIFO for writing blocks while it has no reader, unless asked not to. There is no
  // reader here, so the check is simply that this call returns.
  helper->log("lost without blocking");
}

TEST_F(LogTest, UserDataPathThatIsAFileDropsLinesQuietly) {
  const auto file = dir.write("plain-file", "x");
  auto &logger = helperLoggingTo(file);
  logger.log("lost");
  // A second attempt covers the state left behind by the first failure.
  logger.log("lost again");
  EXPECT_EQ(testing::readFile(file), "x");
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
  const auto userData = dir.path() / "data";
  auto &logger = helperLoggingTo(userData);
  // Each thread a kind of line of its own, each within the limiter's burst.
  constexpr int kThreads = 8, kLinesEach = static_cast<int>(LogLimiter::kBurstLines);
  // Makes each line over 300 characters long, so that lines written in parts would show up as
  // mixed text in the checks below.
  const std::string padding(300, 'p');
  {
    // The threads join when this vector leaves its block, so the file is read only after the last
    // line has been logged.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLinesEach; ++i) {
          logger.log("thread" + std::to_string(t) + " line=" + std::to_string(i) + " " + padding);
        }
      });
    }
  }
  const auto all = lines(userData);
  ASSERT_EQ(all.size(), std::size_t{kThreads * kLinesEach});
  std::set<std::string> distinct;
  for (const auto &line : all) {
    const auto [stamp, message] = splitLine(line);
    ASSERT_TRUE(stamp) << line;
    ASSERT_TRUE(message.starts_with("thread") && message.ends_with(" " + padding)) << line;
    distinct.insert(message);
  }
  // Together with the exact count above, this shows that no line was lost and none written twice.
  EXPECT_EQ(distinct.size(), all.size());
}

TEST(LogLimiter, AKindPastItsBurstIsDroppedThenReportedOnceItMayWriteAgain) {
  LogLimiter limiter;
  // Time is passed in, so the test can move a second ahead without sleeping, and the whole burst
  // falls on one instant.
  const auto start = LogLimiter::Clock::now();
  for (int i = 0; i < static_cast<int>(LogLimiter::kBurstLines); ++i) {
    EXPECT_TRUE(limiter.admit("invalid json message", start).admitted);
  }
  EXPECT_FALSE(limiter.admit("invalid json message", start).admitted);
  EXPECT_FALSE(limiter.admit("invalid json message", start).admitted);
  // Other kinds are not held back by the flood; the report waits until the flooded kind may
  // write again.
  const auto other = limiter.admit("socket client connected generation=7", start);
  EXPECT_TRUE(other.admitted);
  EXPECT_TRUE(other.reports.empty());

  // The report is handed out with the next admitted line of whatever kind, once the flooded kind
  // may write again. It counts the two refusals above, not the burst that was let through.
  const auto later =
      limiter.admit("socket client connected generation=8", start + std::chrono::seconds(1));
  EXPECT_TRUE(later.admitted);
  EXPECT_EQ(later.reports,
            std::vector<std::string>{"log suppressed lines count=2 like=invalid json message"});
  EXPECT_TRUE(limiter.admit("invalid json message", start + std::chrono::seconds(1)).admitted);
}

// A line's kind is its text up to the first equals sign. If the value counted too, a new
// generation number on each line would give each a fresh burst, and a flood would pass unchecked.
TEST(LogLimiter, ValuesAfterTheFirstEqualsSignShareTheirKind) {
  LogLimiter limiter;
  const auto now = LogLimiter::Clock::now();
  for (int i = 0; i < static_cast<int>(LogLimiter::kBurstLines); ++i) {
    EXPECT_TRUE(
        limiter.admit("socket client connected generation=" + std::to_string(i), now).admitted);
  }
  EXPECT_FALSE(limiter.admit("socket client connected generation=1000", now).admitted);
}

}  // namespace
}  // namespace vigil
