// The portal service's timings against the scripted portal on the private session bus, with
// short delays: a dialog nobody answers is withdrawn and reported, and a held key of a portal
// that never says Deactivated counts as released after a quiet time.
#include "platform/linux/PortalShortcutService.h"

#include "fakes/FakePortalProcess.h"
#include "fakes/PumpedDispatcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace vigil::platform {
namespace {

using namespace std::chrono_literals;

constexpr HotKeyIdentity kIdentity{0x56474C4B, 1001};
constexpr std::uint32_t kCmdOption = 0x0900;
constexpr std::uint32_t kKeyV = 9;

class PortalShortcutServiceTest : public ::testing::Test {
 protected:
  // Skipped here, not in start(): a skip there would end only start(), and the test run on.
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "needs a session bus (scripts/with-services.sh)";
    }
  }

  void start(const nlohmann::json &script, PortalTimings timings) {
    portal.emplace(script);
    ASSERT_TRUE(portal->started());
    ASSERT_TRUE(pump([&] { return !portal->calls("ready").empty(); }));
    service.emplace(
        mainLoop, "org.example.Host", nullptr, [](std::string_view) {}, timings);
    service->installHandler({.onPress = [this] { ++presses; }, .onNotice = {}});
    handle = service->registerHotKey(
        kKeyV, kCmdOption, kIdentity,
        [this](const ShortcutReport &report) { reports.push_back(report); });
  }

  bool pump(const std::function<bool()> &done) { return mainLoop.pumpUntil(done); }

  bool command(const nlohmann::json &order) {
    return portal->command(order, [this](const std::function<bool()> &done) { return pump(done); });
  }

  testing::PumpedDispatcher mainLoop;
  std::optional<testing::FakePortalProcess> portal;
  std::optional<PortalShortcutService> service;
  HotKeyHandle handle = 0;
  std::vector<ShortcutReport> reports;
  int presses = 0;
};

TEST_F(PortalShortcutServiceTest, UnansweredDialogIsWithdrawnAndReported) {
  PortalTimings timings;
  timings.askingAfter = 200ms;
  timings.dialogTimeout = 1000ms;
  start({{"answer", false}}, timings);
  ASSERT_TRUE(pump([&] { return reports.size() >= 2; }));
  EXPECT_EQ(reports[0].state, ShortcutState::asking);
  EXPECT_EQ(reports[1].state, ShortcutState::unanswered);
  // The question and its session are withdrawn: answering the dialog later grabs nothing.
  ASSERT_TRUE(pump([&] { return !portal->calls("Close").empty(); }));
  const auto binds = portal->calls("BindShortcuts");
  ASSERT_EQ(binds.size(), 1u);
  ASSERT_EQ(portal->calls("RequestClose").size(), 1u);
  EXPECT_EQ(portal->calls("Close")[0]["session"], binds[0]["session"]);
}

TEST_F(PortalShortcutServiceTest, HeldKeyOfAPortalWithoutDeactivatedEndsAfterAQuietTime) {
  PortalTimings timings;
  timings.releaseAfter = 400ms;
  start(nlohmann::json::object(), timings);
  ASSERT_TRUE(pump([&] { return !reports.empty(); }));
  ASSERT_EQ(reports[0].state, ShortcutState::held);
  ASSERT_TRUE(command({{"cmd", "activate"}, {"repeats", 5}, {"release", false}}));
  ASSERT_TRUE(pump([&] { return presses == 1; }));
  mainLoop.pumpFor(100ms);
  EXPECT_EQ(presses, 1) << "the repeats of a held key";
  mainLoop.pumpFor(600ms);
  ASSERT_TRUE(command({{"cmd", "activate"}, {"release", false}}));
  EXPECT_TRUE(pump([&] { return presses == 2; })) << "released by the quiet time";
}

}  // namespace
}  // namespace vigil::platform
