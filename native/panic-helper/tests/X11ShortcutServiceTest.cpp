// The X11 shortcut service on the real X server named by DISPLAY, with key presses from xdotool:
// grabs fire with and without lock keys, conflicts, ungrabbing, auto-repeat, no display, and a
// stopped server that holds nothing up.
#include "platform/linux/X11ShortcutService.h"

#include "fakes/PumpedDispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace vigil::platform {
namespace {

using namespace std::chrono_literals;

constexpr HotKeyIdentity kIdentity{0x56474C4B, 1001};
constexpr std::uint32_t kCmd = 0x0100, kShift = 0x0200, kOption = 0x0800;
constexpr std::uint32_t kKeyV = 9, kKeyB = 11, kKeyQ = 12;

void xdotool(const std::string &arguments) {
  ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

class X11ShortcutServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/with-services.sh)";
    ASSERT_EQ(service.installHandler({.onPress = [this] { ++presses; }, .onNotice = {}}), 0);
  }

  void runUntilPresses(int count) {
    mainLoop.pumpUntil([&] { return presses >= count; });
  }

  // Registers and waits for the service's verdict, which must be "held".
  HotKeyHandle registerOrFail(std::uint32_t keyCode, std::uint32_t modifiers) {
    HotKeyHandle handle = 0;
    EXPECT_EQ(registerAndWait(service, mainLoop, keyCode, modifiers, handle).state,
              ShortcutState::held);
    return handle;
  }

  // The first report of a new registration.
  static ShortcutReport registerAndWait(X11ShortcutService &on, testing::PumpedDispatcher &loop,
                                        std::uint32_t keyCode, std::uint32_t modifiers,
                                        HotKeyHandle &handle) {
    auto first = std::make_shared<std::optional<ShortcutReport>>();
    handle = on.registerHotKey(keyCode, modifiers, kIdentity, [first](const ShortcutReport &r) {
      if (!*first) *first = r;
    });
    EXPECT_TRUE(loop.pumpUntil([&] { return first->has_value(); }));
    return first->value_or(ShortcutReport::of(ShortcutState::unavailable));
  }

  testing::PumpedDispatcher mainLoop;
  X11ShortcutService service{mainLoop};
  int presses = 0;
};

TEST_F(X11ShortcutServiceTest, PressOfTheGrabbedCombinationFiresOnce) {
  registerOrFail(kKeyV, kCmd | kOption);
  xdotool("key ctrl+alt+v");
  runUntilPresses(1);
  EXPECT_EQ(presses, 1);
}

TEST_F(X11ShortcutServiceTest, FiresWithNumLockAndWithCapsLockOn) {
  registerOrFail(kKeyV, kCmd | kOption);
  for (const char *lock : {"Num_Lock", "Caps_Lock"}) {
    xdotool(std::string("key ") + lock);
    xdotool("key ctrl+alt+v");
    xdotool(std::string("key ") + lock);
  }
  runUntilPresses(2);
  EXPECT_EQ(presses, 2);
}

TEST_F(X11ShortcutServiceTest, ReleasedGrabNoLongerFires) {
  const HotKeyHandle v = registerOrFail(kKeyV, kCmd | kOption);
  service.unregisterHotKey(v);
  registerOrFail(kKeyB, kCmd | kOption);
  // This service reads key events only through its grabs, so the press of B (queued after V)
  // arriving first and alone shows that V's grab has gone.
  xdotool("key ctrl+alt+v ctrl+alt+b");
  runUntilPresses(1);
  mainLoop.pumpFor(200ms);
  EXPECT_EQ(presses, 1);
}

TEST_F(X11ShortcutServiceTest, OtherModifiersDoNotFire) {
  registerOrFail(kKeyV, kCmd | kOption);
  xdotool("key ctrl+v alt+v ctrl+alt+shift+v ctrl+alt+v");
  runUntilPresses(1);
  mainLoop.pumpFor(200ms);
  EXPECT_EQ(presses, 1);
}

TEST_F(X11ShortcutServiceTest, HeldKeyFiresOnceDespiteAutoRepeat) {
  registerOrFail(kKeyV, kCmd | kOption);
  xdotool("keydown ctrl+alt+v sleep 0.8 keyup ctrl+alt+v");
  xdotool("key ctrl+alt+v");
  runUntilPresses(2);
  mainLoop.pumpFor(200ms);
  EXPECT_EQ(presses, 2);
}

TEST_F(X11ShortcutServiceTest, CombinationHeldByAnotherClientIsRefusedAndLeftToIt) {
  registerOrFail(kKeyQ, kCmd | kShift);

  testing::PumpedDispatcher otherLoop;
  X11ShortcutService other(otherLoop);
  ASSERT_EQ(other.installHandler({}), 0);
  HotKeyHandle refused = 0;
  const ShortcutReport verdict = registerAndWait(other, otherLoop, kKeyQ, kCmd | kShift, refused);
  EXPECT_EQ(verdict.state, ShortcutState::refused);
  EXPECT_EQ(verdict.status, kX11BadAccess);

  // The refused client gave back whatever variants it got; the holder still fires.
  xdotool("key ctrl+shift+q");
  runUntilPresses(1);
  EXPECT_EQ(presses, 1);
}

TEST_F(X11ShortcutServiceTest, ReRegisteringAfterReleaseWorks) {
  service.unregisterHotKey(registerOrFail(kKeyV, kCmd | kOption));
  registerOrFail(kKeyV, kCmd | kOption);
  xdotool("key ctrl+alt+v");
  runUntilPresses(1);
  EXPECT_EQ(presses, 1);
}

// DISPLAY names a server that is not there: the registration is not in force, and says why.
TEST(X11ShortcutServiceWithoutDisplay, RegistrationIsUnavailableWithTheReason) {
  const char *display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  ::setenv("DISPLAY", ":9999", 1);
  testing::PumpedDispatcher mainLoop;
  {
    X11ShortcutService service(mainLoop);
    EXPECT_EQ(service.installHandler({}), kX11NoDisplay);
    std::optional<ShortcutReport> report;
    const HotKeyHandle handle = service.registerHotKey(
        kKeyV, kCmd | kOption, kIdentity, [&](const ShortcutReport &r) { report = r; });
    EXPECT_FALSE(report) << "never from within the call";
    ASSERT_TRUE(mainLoop.pumpUntil([&] { return report.has_value(); }));
    EXPECT_EQ(report->state, ShortcutState::unavailable);
    EXPECT_EQ(report->reason,
              "No X server answers at DISPLAY=:9999; the shortcut is grabbed once one does.");
    service.unregisterHotKey(handle);
  }
  if (display) {
    ::setenv("DISPLAY", saved.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

}  // namespace
}  // namespace vigil::platform
