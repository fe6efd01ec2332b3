// A PanicHelper over the fake shortcut service, launcher and killer, with short delays; the test's
// thread plays the main thread. Clients are socket pairs: vigil takes one end as an accepted
// connection, the test reads the other.
#pragma once

#include "PanicHelper.h"
#include "TempDir.h"
#include "fakes/FakeLauncher.h"
#include "fakes/FakeProcessKiller.h"
#include "fakes/FakeShortcutService.h"
#include "fakes/PanicHelperAccess.h"
#include "fakes/PumpedDispatcher.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace vigil::testing {

using namespace std::chrono_literals;

struct Client {
  int peer = -1;
  std::int64_t generation = 0;
};

class PanicFixture : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds kNeverDue = 60s;

  // A fresh helper; the delays default to values no test waits out unless it means to.
  void makeHelper(std::string appPath = "/opt/tool/bin/tool",
                  std::vector<std::string> restoreArgs = {"--panic-restore"},
                  std::chrono::milliseconds killDelay = kNeverDue,
                  std::chrono::milliseconds launchTimeout = kNeverDue) {
    helper.emplace(HelperSession{"secret", (dir.path() / "s.sock").string(), std::move(appPath),
                                 std::move(restoreArgs), dir.path().string()},
                   dispatcher,
                   PanicPlatform{shortcuts, launcher, killer, killDelay, launchTimeout, kNeverDue});
    for (auto delay : {killDelay, launchTimeout}) {
      if (delay < kNeverDue) settleTime = std::max(settleTime, delay);
    }
  }

  // A helper whose hot key is installed and registered, ready for presses.
  void makeArmedHelper(std::string appPath = "/opt/tool/bin/tool",
                       std::vector<std::string> restoreArgs = {"--panic-restore"},
                       std::chrono::milliseconds killDelay = kNeverDue,
                       std::chrono::milliseconds launchTimeout = kNeverDue) {
    makeHelper(std::move(appPath), std::move(restoreArgs), killDelay, launchTimeout);
    access().installHotkeyHandler();
    access().configureHotkey("setup", "CommandOrControl+Alt+V");
  }

  // Timers hold the helper: every short one must have fired before it goes (the helper itself
  // waits for the work still queued on stateQueue).
  ~PanicFixture() override {
    if (helper && settleTime > 0ms) dispatcher.pumpFor(settleTime + 300ms);
    helper.reset();
    for (const Client &client : clients) ::close(client.peer);
  }

  Client connect() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Client client{pair[1], access().acceptClient(pair[0])};
    clients.push_back(client);
    return client;
  }

  Client connectAuthenticated(std::int32_t pid) {
    const Client client = connect();
    access().handle(R"({"type":"app.hello","sessionToken":"secret","protocolVersion":1,"pid":)" +
                        std::to_string(pid) + "}",
                    client.generation);
    EXPECT_EQ(nextMessage(client).value("type", ""), "helper.hello");
    return client;
  }

  void disconnect(const Client &client) { access().disconnectClient(client.generation); }

  void send(const Client &client, const nlohmann::json &message) {
    access().handle(message.dump(), client.generation);
  }

  // The next frame vigil wrote to this client; an empty object when none came within 10 s.
  nlohmann::json nextMessage(const Client &client) {
    std::uint32_t length = 0;
    if (!readFully(client.peer, &length, sizeof length)) return nlohmann::json::object();
    std::string payload(ntohl(length), '\0');
    if (!readFully(client.peer, payload.data(), payload.size())) return nlohmann::json::object();
    return nlohmann::json::parse(payload);
  }

  // Every later frame is written after the earlier ones, so an app.hello's answer that arrives
  // as the next frame shows that nothing was sent before it.
  void expectNothingSentBefore(const Client &client) {
    send(client, {{"type", "app.hello"}, {"sessionToken", "secret"}, {"protocolVersion", 1}});
    EXPECT_EQ(nextMessage(client).value("type", ""), "helper.hello");
  }

  // The helper's main-loop and socket-reader operations.
  PanicHelperAccess access() { return PanicHelperAccess(*helper); }

  std::string log() const { return readFile(dir.path() / "panic-helper.log"); }

  std::size_t logCount(std::string_view line) const {
    const std::string text = log();
    std::size_t count = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  }

  // Runs the main queue until the log holds `line` `count` times; false after 10 s.
  bool waitForLog(std::string_view line, std::size_t count = 1) {
    return dispatcher.pumpUntil([&] { return logCount(line) >= count; });
  }

  // Runs the main queue until the killer has been used: the log line announcing a kill comes
  // just before it, on another thread. False after 10 s.
  bool waitForKill() {
    return dispatcher.pumpUntil([&] { return !killer->killedPids().empty(); });
  }

  TempDir dir;
  PumpedDispatcher dispatcher;
  std::shared_ptr<FakeShortcutService> shortcuts =
      std::make_shared<FakeShortcutService>(&dispatcher);
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
  std::shared_ptr<FakeProcessKiller> killer = std::make_shared<FakeProcessKiller>();
  std::optional<PanicHelper> helper;
  std::vector<Client> clients;
  std::chrono::milliseconds settleTime{0};

 private:
  // Keeps the main queue running meanwhile: some frames are sent from main-thread work.
  bool readFully(int fd, void *buffer, std::size_t size) {
    auto *bytes = static_cast<char *>(buffer);
    while (size > 0) {
      const bool readable = dispatcher.pumpUntil([fd] {
        pollfd ready{fd, POLLIN, 0};
        return ::poll(&ready, 1, 0) > 0;
      });
      if (!readable) return false;
      const auto got = ::read(fd, bytes, size);
      if (got <= 0) return false;
      bytes += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }
};

}  // namespace vigil::testing
