// The send path below the socket: no client, a peer that has gone, and a frame's wire form.
#include "PanicHelper.h"
#include "TempDir.h"
#include "fakes/FakePanicPlatform.h"
#include "fakes/PanicHelperAccess.h"
#include "fakes/PumpedDispatcher.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>
#include <future>
#include <thread>

namespace vigil {
namespace {

class SendTest : public ::testing::Test {
 protected:
  SendTest()
      : helper(HelperSession{"token",
                             (dir.path() / "s.sock").string(),
                             "/app",
                             {},
                             (dir.path() / "data").string()},
               dispatcher, testing::fakePanicPlatform()) {}
  ~SendTest() override {
    for (int fd : fds) {
      ::close(fd);
    }
  }

  bool sendAndWait(const nlohmann::json &message) {
    std::promise<bool> written;
    access.send(message, [&](bool ok) { written.set_value(ok); });
    return written.get_future().get();
  }
  std::string log() const { return testing::readFile(dir.path() / "data" / "panic-helper.log"); }

  // Connects a socket pair as the current client; gives vigil's end.
  int connectPair() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fds = {pair[0], pair[1]};
    access.acceptClient(pair[0]);
    return pair[1];
  }

  testing::TempDir dir;
  testing::PumpedDispatcher dispatcher;
  PanicHelper helper;
  testing::PanicHelperAccess access{helper};
  std::vector<int> fds;
};

TEST_F(SendTest, WithoutAClientCompletesFalseAndLogsNothing) {
  EXPECT_FALSE(sendAndWait({{"type", "x"}}));
  EXPECT_EQ(log(), "");
}

TEST_F(SendTest, WritesOneBigEndianFrameOfCompactJson) {
  const int peer = connectPair();
  ASSERT_TRUE(sendAndWait({{"type", "helper.hello"}}));
  char buffer[64] = {};
  const auto received = ::read(peer, buffer, sizeof buffer);
  const std::string payload = R"({"type":"helper.hello"})";
  ASSERT_EQ(received, static_cast<ssize_t>(4 + payload.size()));
  EXPECT_EQ(std::string(buffer, 4), std::string("\0\0\0", 3) + char(payload.size()));
  EXPECT_EQ(std::string(buffer + 4, payload.size()), payload);
}

TEST_F(SendTest, PeerThatHasGoneGivesBrokenPipeNotASignal) {
  const int peer = connectPair();
  ::close(peer);
  fds.pop_back();
  EXPECT_FALSE(sendAndWait({{"type", "x"}}));
  EXPECT_NE(log().find(" socket write failed errno=32\n"), std::string::npos) << log();
}

TEST_F(SendTest, UnserialisableMessageCompletesFalseOnTheCallersThread) {
  const auto caller = std::this_thread::get_id();
  std::optional<std::thread::id> completedOn;
  access.send({{"type", std::string("\xff")}}, [&](bool ok) {
    EXPECT_FALSE(ok);
    completedOn = std::this_thread::get_id();
  });
  EXPECT_EQ(completedOn, caller);
}

TEST_F(SendTest, ReadExactAssemblesPiecesAndEndOfStreamGivesNone) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  fds = {pair[0], pair[1]};
  std::jthread writer([&] {
    for (char c : std::string("abcdef")) {
      ::write(pair[1], &c, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::shutdown(pair[1], SHUT_WR);
  });
  const auto bytes = access.readExact(pair[0], 4);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "abcd");
  EXPECT_FALSE(access.readExact(pair[0], 4));
  EXPECT_EQ(log(), "");
}

}  // namespace
}  // namespace vigil
