// The panic request over the fakes: panic.shutdown, the acknowledgement rules, the forced kill of
// the captured pid at the deadline, stale timers, and presses with no application to ask.
#include "fakes/PanicFixture.h"

#include <algorithm>
#include <cctype>
#include <thread>

namespace vigil {
namespace {

using namespace std::chrono_literals;
using testing::Client;

// Injected into the helper in place of a long wait. It does not change the message: the
// application is still told deadlineMs 3000, as the first test checks.
constexpr auto kKillDelay = 150ms;
// Long enough for a kill that is due to have happened, several times over.
constexpr auto kWellPastTheDeadline = 750ms;

// Each test here starts with an armed helper whose application path has no .app folder above it,
// so a restore launch would start the executable itself.
class PanicTest : public testing::PanicFixture {
 protected:
  void SetUp() override { makeArmedHelper("/opt/tool/bin/tool", {"--panic-restore"}, kKillDelay); }

  // Presses the hot key and gives the request id that the application was sent.
  std::string pressAndReceive(const Client &client) {
    // The press comes first and the message is read afterwards, so the returned id belongs to this
    // press as long as nothing else was sent to the client before. A missing id comes back as an
    // empty string, not as an exception.
    shortcuts->press();
    const nlohmann::json request = nextMessage(client);
    EXPECT_EQ(request.value("type", ""), "panic.shutdown");
    return request.value("id", "");
  }

  void acknowledge(const Client &client, const nlohmann::json &fields) {
    // Works on a copy because the type is added here; callers pass only the flags and, where it
    // matters, an id.
    nlohmann::json ack = fields;
    ack["type"] = "panic.shutdownAck";
    send(client, ack);
  }
};

TEST_F(PanicTest, PressSendsShutdownRequestWithTheDeadline) {
  const Client client = connectAuthenticated(4711);
  shortcuts->press();
  const nlohmann::json request = nextMessage(client);
  // Exactly type, reason, deadlineMs and id: a fifth member fails here even if the four are right.
  EXPECT_EQ(request.size(), 4u);
  EXPECT_EQ(request.value("type", ""), "panic.shutdown");
  EXPECT_EQ(request.value("reason", ""), "hotkey");
  EXPECT_EQ(request.at("deadlineMs"), 3000);
  const std::string id = request.value("id", "");
  const std::string prefix = "native-mac-";
  // substr throws when the start lies beyond the end, so the start is capped at the length. An id
  // "x" gives min(11, 1) = 1 and an empty rest, and the test then fails on its expectations with
  // the id printed instead of ending in an exception.
  const std::string milliseconds = id.substr(std::min(prefix.size(), id.size()));
  EXPECT_TRUE(id.starts_with(prefix)) << id;
  // Milliseconds since 1970 have 13 digits from 2001 until 2286. The length must be checked apart
  // from the digits, because all_of is true for an empty string.
  EXPECT_EQ(milliseconds.size(), 13u) << id;
  // Takes unsigned char because isdigit is undefined for negative values, which a plain char may
  // hold.
  EXPECT_TRUE(std::all_of(milliseconds.begin(), milliseconds.end(), [](unsigned char c) {
    return std::isdigit(c);
  })) << id;
  EXPECT_TRUE(waitForLog("hotkey fired accelerator=CommandOrControl+Alt+V\n"));
  EXPECT_TRUE(waitForLog("panic.shutdown send ok id=" + id + " pid=4711\n"));
}

struct AckCase {
  const char *name;
  nlohmann::json flags;
  // The log line up to and including "id="; the test appends the id that the acknowledgement
  // carried.
  const char *logLine;
  bool killed;
};

class PanicAckTest : public PanicTest, public ::testing::WithParamInterface<AckCase> {};

// Sends one set of flags and follows it to its outcome: the log line names how the acknowledgement
// was understood, then the captured pid is killed or left alone.
TEST_P(PanicAckTest, AcknowledgementDecidesTheKill) {
  const AckCase &c = GetParam();
  const Client client = connectAuthenticated(4711);
  const std::string id = pressAndReceive(client);
  nlohmann::json ack = c.flags;
  // Deliberately not the id of the request. The persisted cases must still prevent the kill, so
  // the flags decide and a matching id is not required; this id only turns up in the
  // acknowledgement's log line, while the kill line below carries the request's own.
  ack["id"] = "whatever-the-app-says";
  acknowledge(client, ack);
  ASSERT_TRUE(waitForLog(std::string(c.logLine) + "whatever-the-app-says\n"));

  if (c.killed) {
    ASSERT_TRUE(waitForLog("force kill pid=4711 id=" + id + "\n"));
    // The log line and the signal are awaited separately, so the list is read only after the kill
    // has reached the fake.
    ASSERT_TRUE(waitForKill());
    EXPECT_EQ(killer->killedPids(), std::vector<std::int32_t>{4711});
  } else {
    // That nothing happens can only be shown by letting the time pass: 750 ms is five times the
    // 150 ms after which a kill would be due.
    dispatcher.pumpFor(kWellPastTheDeadline);
    EXPECT_TRUE(killer->killedPids().empty());
    EXPECT_EQ(logCount("force kill"), 0u);
  }
}

// Only a real boolean true counts. The string "yes" and null are treated like absent flags and
// lead to the kill, and when both flags are true the hotkey test is the one reported.
const AckCase kAckCases[] = {
    {"test_wins_over_persisted",
     {{"handledAsTest", true}, {"snapshotPersisted", true}},
     "panic.shutdownAck handled as hotkey test id=",
     false},
    {"persisted", {{"snapshotPersisted", true}}, "panic.shutdownAck persisted id=", false},
    {"neither_flag", nlohmann::json::object(),
     "panic.shutdownAck without persisted snapshot id=", true},
    {"false_flags",
     {{"handledAsTest", false}, {"snapshotPersisted", false}},
     "panic.shutdownAck without persisted snapshot id=",
     true},
    {"flags_of_other_types",
     {{"handledAsTest", "yes"}, {"snapshotPersisted", nullptr}},
     "panic.shutdownAck without persisted snapshot id=",
     true},
};

INSTANTIATE_TEST_SUITE_P(Flags, PanicAckTest, ::testing::ValuesIn(kAckCases),
                         [](const auto &testInfo) { return std::string(testInfo.param.name); });

// Nothing is acknowledged here, so the deadline alone brings the kill, 150 ms after the press.
TEST_F(PanicTest, NoAnswerKillsTheCapturedPidAtTheDeadline) {
  const Client client = connectAuthenticated(4711);
  const std::string id = pressAndReceive(client);
  ASSERT_TRUE(waitForLog("force kill pid=4711 id=" + id + "\n"));
  ASSERT_TRUE(waitForKill());
  EXPECT_EQ(killer->killedPids(), std::vector<std::int32_t>{4711});
  // The request is over: the next press asks again.
  EXPECT_NE(pressAndReceive(client), "");
}

// A second press must neither send another request nor replace the pending one.
TEST_F(PanicTest, SecondPressWhilePendingOnlyLogs) {
  const Client client = connectAuthenticated(4711);
  pressAndReceive(client);
  shortcuts->press();
  EXPECT_TRUE(waitForLog("requestPanicShutdown ignored because shutdown is already pending\n"));
  // Sent only after the second press has been logged, so that press surely met a pending request.
  // Persisted, it also keeps the deadline from killing the pid while the test checks the
  // connection.
  acknowledge(client, {{"snapshotPersisted", true}});
  ASSERT_TRUE(waitForLog("panic.shutdownAck persisted"));
  expectNothingSentBefore(client);
}

TEST_F(PanicTest, DisconnectDuringTheRequestPreventsTheKill) {
  const Client client = connectAuthenticated(4711);
  pressAndReceive(client);
  disconnect(client);
  EXPECT_TRUE(waitForLog("clearing pending shutdown after socket disconnect\n"));
  // Runs past the moment when the first press's deadline would have fallen, so a timer that
  // outlived the disconnect would show up as a kill.
  dispatcher.pumpFor(kWellPastTheDeadline);
  EXPECT_TRUE(killer->killedPids().empty());
}

// Two requests overlap with their timers: the first is acknowledged at once, but its deadline
// still falls while the second is waiting. If that timer did not check which request it belongs
// to, it would kill too early or a second time.
TEST_F(PanicTest, TimerOfAnEarlierRequestDoesNothing) {
  const Client client = connectAuthenticated(4711);
  const std::string first = pressAndReceive(client);
  acknowledge(client, {{"snapshotPersisted", true}});
  ASSERT_TRUE(waitForLog("panic.shutdownAck persisted"));
  // Request ids are wall-clock milliseconds: let the clock move on.
  std::this_thread::sleep_for(5ms);
  const std::string second = pressAndReceive(client);
  // With equal ids the log could not tell which request led to the kill, and the rest of the test
  // would prove nothing.
  ASSERT_NE(first, second);

  // Waits for the second id, then keeps pumping so that a further kill by either timer would be
  // counted below.
  ASSERT_TRUE(waitForLog("force kill pid=4711 id=" + second + "\n"));
  dispatcher.pumpFor(kWellPastTheDeadline);
  EXPECT_EQ(logCount("force kill"), 1u);
  EXPECT_EQ(killer->killedPids(), std::vector<std::int32_t>{4711});
}

// The new connection has another pid, 4712. Neither it nor the old 4711 may be killed for a
// request made on the first connection.
TEST_F(PanicTest, ReconnectionBeforeTheDeadlineDropsTheRequest) {
  const Client first = connectAuthenticated(4711);
  pressAndReceive(first);
  disconnect(first);
  connectAuthenticated(4712);
  dispatcher.pumpFor(kWellPastTheDeadline);
  EXPECT_TRUE(killer->killedPids().empty());
}

TEST_F(PanicTest, ARefusedPidIsNeverKilled) {
  // Must be set before the connection says hello, because the pid is already judged then, as the
  // log line awaited below shows.
  killer->refuse(4711);
  const Client client = connectAuthenticated(4711);
  ASSERT_TRUE(
      waitForLog("app.hello pid refused pid=4711 is refused by the test peerPid=0, "
                 "it will not be killed\n"));
  // A refused pid does not stop the request: the application is still asked to shut down, and only
  // the kill at the deadline is withheld, with the reason logged again.
  const std::string id = pressAndReceive(client);
  ASSERT_TRUE(waitForLog("force kill refused pid=4711 is refused by the test id=" + id + "\n"));
  EXPECT_TRUE(killer->killedPids().empty());
}

struct NoAppCase {
  const char *name;
  std::optional<std::int32_t> helloPid;  // none: connected but no app.hello
  bool connected;
};

class PanicWithoutAppTest : public PanicTest, public ::testing::WithParamInterface<NoAppCase> {};

// With no application to ask, the press goes straight to the restore launch. Its first attempt has
// sequence number 1.
TEST_P(PanicWithoutAppTest, PressStartsTheRestoreLaunchInstead) {
  const NoAppCase &c = GetParam();
  std::optional<Client> client;
  // Stays empty without a connection, so that the check at the end is made only where there is a
  // client that could have been sent something.
  if (c.connected) client = c.helloPid ? connectAuthenticated(*c.helloPid) : connect();
  shortcuts->press();
  EXPECT_TRUE(waitForLog("requestPanicShutdown no connected app, launching restore\n"));
  EXPECT_TRUE(waitForLog("launchRestore queued reason=hotkey sequence=1\n"));
  EXPECT_TRUE(killer->killedPids().empty());
  if (client) expectNothingSentBefore(*client);
}

// An app.hello with pid 0 counts as no application: the connection is there, but it gets no
// request and the restore is launched.
const NoAppCase kNoAppCases[] = {
    {"no_connection", std::nullopt, false},
    {"no_pid_given", 0, true},
};

INSTANTIATE_TEST_SUITE_P(NoApp, PanicWithoutAppTest, ::testing::ValuesIn(kNoAppCases),
                         [](const auto &testInfo) { return std::string(testInfo.param.name); });

// The application may be that connection, a moment from its app.hello: a relaunch now would
// start a second one.
TEST_F(PanicTest, PressWhileAConnectionWaitsToAuthenticateLaunchesNothing) {
  // Connected without app.hello. Its generation number is kept because the log line names the
  // connection that holds up the launch.
  const Client waiting = connect();
  shortcuts->press();
  EXPECT_TRUE(
      waitForLog("requestPanicShutdown no connected app, no restore launch while generation=" +
                 std::to_string(waiting.generation) + " waits to authenticate\n"));
  disconnect(waiting);
  shortcuts->press();
  // Sequence 1 after two presses: the first one did not even use up a number. Once the waiting
  // connection has gone, the same press launches.
  ASSERT_TRUE(waitForLog("launchRestore begin sequence=1\n"));
  EXPECT_EQ(launcher->recorded().size(), 1u);
}

}  // namespace
}  // namespace vigil
