// Frames below the socket: the incremental frame reader, and the send path with no client, a peer
// that has gone, and a frame's wire form.
#include "FrameReader.h"
#include "PanicHelper.h"
#include "TempDir.h"
#include "fakes/FakePanicPlatform.h"
#include "fakes/PanicHelperAccess.h"
#include "fakes/PumpedDispatcher.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <future>
#include <thread>

namespace vigil {
namespace {

// Feeds bytes into the reader `piece` at a time; gives the payloads of the frames completed, and
// "invalid:<length>" where the stream was lost.
std::vector<std::string> readFrames(const std::string &bytes, std::size_t piece,
                                    std::uint32_t limit = 16) {
  // The limit bounds the payload length alone; the four length bytes are not counted in it.
  FrameReader reader(limit);
  std::vector<std::string> found;
  for (std::size_t offset = 0; offset < bytes.size();) {
    const auto space = reader.space();
    // Three bounds apply: the piece size under test, the room the reader offers, and the bytes
    // left. The copy must not pass the end of the reader's span, and the loop only ends if that
    // span is not empty while bytes remain.
    const std::size_t count = std::min({piece, space.size(), bytes.size() - offset});
    std::memcpy(space.data(), bytes.data() + offset, count);
    offset += count;
    switch (reader.advance(count)) {
      case FrameReader::Step::frame:
        // Stored as a string of its own, so the result stays valid while the reader takes in later
        // frames.
        found.emplace_back(reader.payload());
        break;
      // After a bad length there is no telling where the next frame starts, so the rest of the
      // bytes is left unread.
      case FrameReader::Step::invalidLength:
        found.push_back("invalid:" + std::to_string(reader.length()));
        return found;
      case FrameReader::Step::needMore:
        break;
    }
  }
  return found;
}

// Builds the wire form: the payload's length in four bytes, highest first, then the payload. A
// payload of 16 bytes gets the prefix 00 00 00 10.
std::string frame(const std::string &payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)} +
         payload;
}

TEST(FrameReader, AssemblesFramesFromPiecesOfAnySize) {
  // The frames take 6, 20 and 5 bytes, 31 in all. The middle payload is exactly the default limit
  // of 16, which must still pass. Pieces of 1 and 3 split the length prefix itself, and 64 offers
  // more than the whole stream at once.
  const std::string stream = frame("{}") + frame("0123456789abcdef") + frame("x");
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
    EXPECT_EQ(readFrames(stream, piece), (std::vector<std::string>{"{}", "0123456789abcdef", "x"}))
        << "piece " << piece;
  }
}

TEST(FrameReader, LengthZeroOrOverTheLimitLosesTheStream) {
  // The frame before the bad length must still be delivered.
  EXPECT_EQ(readFrames(frame("ok") + frame(""), 1), (std::vector<std::string>{"ok", "invalid:0"}));
  EXPECT_EQ(readFrames(frame(std::string(17, 'p')), 5), (std::vector<std::string>{"invalid:17"}));
  // The length is read as unsigned: four 0xff bytes are 4294967295, far over the limit, where a
  // signed reading would give -1 and slip under it.
  EXPECT_EQ(readFrames(std::string(4, '\xff'), 4),
            (std::vector<std::string>{"invalid:4294967295"}));
}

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
    if (peer >= 0) ::close(peer);
  }

  // Blocks until the completion has run. The promise lives on this stack frame, which is sound
  // only because get() waits for the callback that refers to it. The dispatcher is not pumped
  // meanwhile, so the completion must not depend on it.
  bool sendAndWait(const nlohmann::json &message) {
    std::promise<bool> written;
    access.send(message, [&](bool ok) { written.set_value(ok); });
    return written.get_future().get();
  }
  std::string log() const { return testing::readFile(dir.path() / "data" / "panic-helper.log"); }

  // Connects a socket pair as the authenticated client, its helper.hello read; gives the peer end.
  int connectAuthenticated() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    peer = pair[1];
    // The helper's end of the pair goes in as if just accepted. The generation that comes back
    // must accompany the hello, tying the message to this connection.
    const auto generation = access.acceptClient(pair[0]);
    access.handle(R"({"type":"app.hello","sessionToken":"token","protocolVersion":1})", generation);
    char hello[128];
    // Takes the helper's reply off the socket, so that a later read sees only what the test itself
    // sent. More than 4 bytes means there is something after the length prefix.
    EXPECT_GT(::read(peer, hello, sizeof hello), 4);
    return peer;
  }

  // The order of declaration matters: helper is built from dir and dispatcher, and access from
  // helper. Destruction runs the other way, so the directory outlasts the helper that logs into
  // it.
  testing::TempDir dir;
  testing::PumpedDispatcher dispatcher;
  PanicHelper helper;
  testing::PanicHelperAccess access{helper};
  int peer = -1;
};

TEST_F(SendTest, WithoutAnAuthenticatedClientCompletesFalseAndLogsNothing) {
  EXPECT_FALSE(sendAndWait({{"type", "x"}}));
  EXPECT_EQ(log(), "");
}

TEST_F(SendTest, WritesOneBigEndianFrameOfCompactJson) {
  connectAuthenticated();
  ASSERT_TRUE(sendAndWait({{"type", "helper.hello"}}));
  char buffer[64] = {};
  const auto received = ::read(peer, buffer, sizeof buffer);
  const std::string payload = R"({"type":"helper.hello"})";
  ASSERT_EQ(received, static_cast<ssize_t>(4 + payload.size()));
  // The payload is 23 bytes, so the prefix is three zero bytes and 0x17, and the whole read gives
  // 27. The explicit count of 3 is needed because a zero byte would otherwise end the literal.
  EXPECT_EQ(std::string(buffer, 4), std::string("\0\0\0", 3) + char(payload.size()));
  EXPECT_EQ(std::string(buffer + 4, payload.size()), payload);
}

TEST_F(SendTest, PeerThatHasGoneGivesBrokenPipeNotASignal) {
  connectAuthenticated();
  ::shutdown(peer, SHUT_RD);
  EXPECT_FALSE(sendAndWait({{"type", "x"}}));
  // 32 is EPIPE on Linux. Had the write raised SIGPIPE with its default action, the test process
  // would have ended before this line.
  EXPECT_NE(log().find(" socket write failed errno=32\n"), std::string::npos) << log();
}

TEST_F(SendTest, UnserialisableMessageCompletesFalseOnTheCallersThread) {
  const auto caller = std::this_thread::get_id();
  // Needs no lock, because the completion is expected to run on this thread before send returns.
  // It stays empty if the callback has not run by then, and the comparison below fails.
  std::optional<std::thread::id> completedOn;
  // A lone 0xff is not valid UTF-8, and the JSON library refuses to serialise it by throwing. send
  // must turn that into a false completion.
  access.send({{"type", std::string("\xff")}}, [&](bool ok) {
    EXPECT_FALSE(ok);
    completedOn = std::this_thread::get_id();
  });
  EXPECT_EQ(completedOn, caller);
}

}  // namespace
}  // namespace vigil
