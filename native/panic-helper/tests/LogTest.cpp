// The diagnostic log: directory creation, line format, appending, failures kept quiet, and whole
// lines from concurrent callers.
#include "PanicHelper.h"
#include "TempDir.h"
#include "fakes/FakePanicPlatform.h"
#include "fakes/PumpedDispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

namespace vigil {
namespace {

class LogTest : public ::testing::Test {
 protected:
  PanicHelper &helperLoggingTo(const std::filesystem::path &userDataPath) {
    helper.emplace(
        HelperSession{"token", (dir.path() / "s.sock").string(), "/app", {}, userDataPath.string()},
        dispatcher, testing::fakePanicPlatform());
    return *helper;
  }
  std::vector<std::string> lines(const std::filesystem::path &userDataPath) const {
    std::istringstream text(testing::readFile(userDataPath / "panic-helper.log"));
    std::vector<std::string> result;
    for (std::string line; std::getline(text, line);) {
      result.push_back(line);
    }
    return result;
  }

  testing::TempDir dir;
  testing::PumpedDispatcher dispatcher;
  std::optional<PanicHelper> helper;
};

// Splits "<milliseconds> <message>" at the first space; the stamp is none when not all digits.
std::pair<std::optional<std::int64_t>, std::string> splitLine(const std::string &line) {
  const auto space = line.find(' ');
  const auto stamp = line.substr(0, space);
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

TEST_F(LogTest, AppendsToAnExistingLogAndKeepsLineFeedsInMessages) {
  const auto userData = dir.path() / "data";
  std::filesystem::create_directories(userData);
  dir.write("data/panic-helper.log", "earlier run\n");
  auto &logger = helperLoggingTo(userData);
  logger.log("two\nlines");
  logger.log("last");

  const auto all = lines(userData);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], "earlier run");
  EXPECT_TRUE(all[1].ends_with(" two"));
  EXPECT_EQ(all[2], "lines");
  EXPECT_TRUE(all[3].ends_with(" last"));
}

TEST_F(LogTest, UserDataPathThatIsAFileDropsLinesQuietly) {
  const auto file = dir.write("plain-file", "x");
  auto &logger = helperLoggingTo(file);
  logger.log("lost");
  logger.log("lost again");
  EXPECT_EQ(testing::readFile(file), "x");
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
  const auto userData = dir.path() / "data";
  auto &logger = helperLoggingTo(userData);
  constexpr int kThreads = 8, kLinesEach = 200;
  const std::string padding(300, 'p');
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLinesEach; ++i) {
          logger.log("thread=" + std::to_string(t) + " line=" + std::to_string(i) + " " + padding);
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
    ASSERT_TRUE(message.starts_with("thread=") && message.ends_with(" " + padding)) << line;
    distinct.insert(message);
  }
  EXPECT_EQ(distinct.size(), all.size());
}

}  // namespace
}  // namespace vigil
