// Hot-key registration over the fake shortcut service: the configure path from the socket, the
// statuses sent for invalid and refused accelerators, re-registration and the handler install.
#include "fakes/PanicFixture.h"

namespace vigil {
namespace {

using namespace std::chrono_literals;
using testing::Client;

class HotkeyTest : public testing::PanicFixture {
 protected:
  void SetUp() override {
    makeHelper();
    access().installHotkeyHandler();
  }

  void configure(const Client &client, const nlohmann::json &message) {
    nlohmann::json configure = message;
    configure["type"] = "hotkey.configure";
    send(client, configure);
  }
};

TEST_F(HotkeyTest, HandlerInstallLogsTheServiceStatus) {
  EXPECT_TRUE(waitForLog("hotkey handler install status=0\n"));
  shortcuts->installStatus = -1;
  access().installHotkeyHandler();
  EXPECT_TRUE(waitForLog("hotkey handler install status=-1\n"));
}

TEST_F(HotkeyTest, ConfigureBeforeAuthenticationIsIgnoredAndNotReplayed) {
  const Client client = connect();
  configure(client, {{"id", "c1"}, {"accelerator", "CommandOrControl+Alt+V"}});
  ASSERT_TRUE(waitForLog("hotkey.configure ignored before authentication"));
  send(client, {{"type", "app.hello"}, {"sessionToken", "secret"}, {"protocolVersion", 1}});
  EXPECT_EQ(nextMessage(client).value("type", ""), "helper.hello");
  dispatcher.pumpFor(50ms);
  EXPECT_EQ(shortcuts->registerCalls, 0);
}

TEST_F(HotkeyTest, ValidAcceleratorIsRegisteredSilently) {
  const Client client = connectAuthenticated(100);
  configure(client, {{"id", "c1"}, {"accelerator", "CommandOrControl+Alt+V"}});
  ASSERT_TRUE(
      waitForLog("configureHotkey registered accelerator=CommandOrControl+Alt+V "
                 "modifiers=2304 keyCode=9\n"));
  EXPECT_EQ(logCount("hotkey.configure queued id=c1 accelerator=CommandOrControl+Alt+V\n"), 1u);
  ASSERT_EQ(shortcuts->active.size(), 1u);
  const auto &registration = shortcuts->active.begin()->second;
  EXPECT_EQ(registration.identity.signature, 0x56474C4Bu) << "\"VGLK\"";
  EXPECT_EQ(registration.identity.id, 1001u);
  EXPECT_EQ(registration.modifiers, 2304u);
  EXPECT_EQ(registration.keyCode, 9u);
  expectNothingSentBefore(client);
}

struct StatusCase {
  const char *name;
  nlohmann::json configure;
  std::int32_t serviceStatus;
  const char *logLine;
  nlohmann::json expected;
};

class HotkeyStatusTest : public HotkeyTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(HotkeyStatusTest, FailureIsReportedAndLeavesNoShortcut) {
  const StatusCase &c = GetParam();
  const Client client = connectAuthenticated(100);
  configure(client, {{"id", "before"}, {"accelerator", "Ctrl+Shift+F5"}});
  ASSERT_TRUE(waitForLog("configureHotkey registered accelerator=Ctrl+Shift+F5"));

  shortcuts->registerStatus = c.serviceStatus;
  configure(client, c.configure);
  EXPECT_EQ(nextMessage(client), c.expected);
  EXPECT_TRUE(waitForLog(c.logLine));
  EXPECT_TRUE(shortcuts->active.empty()) << "the earlier shortcut is gone too";
}

const StatusCase kStatusCases[] = {
    {"no_key",
     {{"id", "c2"}, {"accelerator", "Cmd"}},
     0,
     "configureHotkey invalid accelerator=Cmd\n",
     {{"type", "hotkey.status"},
      {"id", "c2"},
      {"registration",
       {{"accelerator", "Cmd"},
        {"label", "Cmd"},
        {"status", "invalid"},
        {"message", "Shortcut must include a modifier and a key."}}}}},
    {"missing_accelerator_and_id",
     nlohmann::json::object(),
     0,
     "hotkey.status status=invalid accelerator=\n",
     {{"type", "hotkey.status"},
      {"id", ""},
      {"registration",
       {{"accelerator", ""},
        {"label", ""},
        {"status", "invalid"},
        {"message", "Shortcut must include a modifier and a key."}}}}},
    {"held_by_another_application",
     {{"id", "c3"}, {"accelerator", "CommandOrControl+Shift+Q"}},
     10,
     "configureHotkey RegisterEventHotKey failed status=10\n",
     {{"type", "hotkey.status"},
      {"id", "c3"},
      {"registration",
       {{"accelerator", "CommandOrControl+Shift+Q"},
        {"label", "Cmd + Shift + Q"},
        {"status", "system-conflict"},
        {"message", "Shortcut is already used by another application or system."}}}}},
};

INSTANTIATE_TEST_SUITE_P(Statuses, HotkeyStatusTest, ::testing::ValuesIn(kStatusCases),
                         [](const auto &testInfo) { return std::string(testInfo.param.name); });

TEST_F(HotkeyTest, SameAcceleratorTwiceIsRegisteredAgainSilently) {
  const Client client = connectAuthenticated(100);
  for (int i = 0; i < 2; ++i) {
    configure(client, {{"id", "same"}, {"accelerator", "Super+Up"}});
  }
  ASSERT_TRUE(waitForLog("configureHotkey registered accelerator=Super+Up", 2));
  EXPECT_EQ(shortcuts->registerCalls, 2);
  EXPECT_EQ(shortcuts->active.size(), 1u);
  expectNothingSentBefore(client);
}

TEST_F(HotkeyTest, RegistrationOutlivesTheConnectionAndAPressThenRestores) {
  const Client client = connectAuthenticated(100);
  configure(client, {{"id", "c1"}, {"accelerator", "CommandOrControl+Alt+V"}});
  ASSERT_TRUE(waitForLog("configureHotkey registered"));
  disconnect(client);
  shortcuts->press();
  EXPECT_TRUE(waitForLog("hotkey fired accelerator=CommandOrControl+Alt+V\n"));
  EXPECT_TRUE(waitForLog("launchRestore queued reason=hotkey sequence=1\n"));
}

TEST_F(HotkeyTest, PressLogsTheLatestAcceleratorEvenWhenItFailed) {
  access().configureHotkey("a", "Cmd+A");
  shortcuts->registerStatus = 10;
  access().configureHotkey("b", "Cmd+B");
  EXPECT_TRUE(shortcuts->active.empty());
  shortcuts->registerStatus = 0;
  access().configureHotkey("c", "Cmd+C");
  access().configureHotkey("d", "Cmd");
  EXPECT_TRUE(shortcuts->active.empty());
  access().handleHotkey();
  EXPECT_TRUE(waitForLog("hotkey fired accelerator=Cmd\n"));
}

}  // namespace
}  // namespace vigil
