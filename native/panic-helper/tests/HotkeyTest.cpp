// Hot-key registration over the fake shortcut service: the configure path from the socket, the
// statuses sent for invalid and refused accelerators, re-registration and the handler install.
#include "fakes/PanicFixture.h"

#include <array>
#include <vector>

namespace vigil {
namespace {

using namespace std::chrono_literals;
using testing::Client;

class HotkeyTest : public testing::PanicFixture {
 protected:
  void SetUp() override {
    makeHelper();
    // Installed before each test body, so the log already holds one install line with status 0
    // when a test begins.
    access().installHotkeyHandler();
  }

  void configure(const Client &client, const nlohmann::json &message) {
    // Works on a copy, so the caller's message stays as it was. Tests give just the members they
    // care about, and an empty object is a valid start.
    nlohmann::json configure = message;
    configure["type"] = "hotkey.configure";
    send(client, configure);
  }
};

TEST_F(HotkeyTest, HandlerInstallLogsTheServiceStatus) {
  EXPECT_TRUE(waitForLog("hotkey handler install status=0\n"));
  // The first install came from SetUp. The second one is made to fail, so each status has its own
  // line to wait for.
  shortcuts->installStatus = -1;
  access().installHotkeyHandler();
  EXPECT_TRUE(waitForLog("hotkey handler install status=-1\n"));
}

TEST_F(HotkeyTest, ConfigureBeforeAuthenticationIsIgnoredAndNotReplayed) {
  const Client client = connect();
  configure(client, {{"id", "c1"}, {"accelerator", "CommandOrControl+Alt+V"}});
  // Waiting here makes sure the configure was handled before the hello is sent; otherwise it might
  // be handled after authentication and succeed.
  ASSERT_TRUE(waitForLog("hotkey.configure ignored before authentication"));
  send(client, {{"type", "app.hello"}, {"sessionToken", "secret"}, {"protocolVersion", 1}});
  EXPECT_EQ(nextMessage(client).value("type", ""), "helper.hello");
  // There is no event to wait for when nothing should happen, so the queue is run for a while to
  // give a late registration the chance to show.
  dispatcher.pumpFor(50ms);
  EXPECT_EQ(shortcuts->registerCalls, 0);
}

TEST_F(HotkeyTest, ValidAcceleratorIsRegisteredSilently) {
  const Client client = connectAuthenticated(100);
  configure(client, {{"id", "c1"}, {"accelerator", "CommandOrControl+Alt+V"}});
  // The modifiers are 0x0100 for the command key plus 0x0800 for option, 256 + 2048 = 2304, and 9
  // is the code of V.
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
  // Plain success is told only in the log. A message to the application here would break that
  // silence.
  expectNothingSentBefore(client);
}

// A row pairs a configure message with the answer it must get. serviceStatus is 0 where the
// accelerator itself is at fault and the shortcut service is not told to refuse.
struct StatusCase {
  const char *name;
  nlohmann::json configure;
  std::int32_t serviceStatus;
  const char *logLine;
  nlohmann::json expected;
};

// HotkeyTest is already a GoogleTest fixture, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class HotkeyStatusTest : public HotkeyTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(HotkeyStatusTest, FailureIsReportedAndLeavesNoShortcut) {
  const StatusCase &c = GetParam();
  const Client client = connectAuthenticated(100);
  // A working shortcut is registered first, so that the failure has something to remove and the
  // empty set at the end proves more than that nothing was added.
  configure(client, {{"id", "before"}, {"accelerator", "Ctrl+Shift+F5"}});
  ASSERT_TRUE(waitForLog("configureHotkey registered accelerator=Ctrl+Shift+F5"));

  // Must come after the first registration has been logged, or the service would refuse that one
  // as well.
  if (c.serviceStatus != 0) shortcuts->refuseWith(c.serviceStatus);
  configure(client, c.configure);
  // Compares the whole message, so a member too many fails the test as surely as one missing.
  EXPECT_EQ(nextMessage(client), c.expected);
  EXPECT_TRUE(waitForLog(c.logLine));
  EXPECT_TRUE(shortcuts->active.empty()) << "the earlier shortcut is gone too";
}

// Missing members are read as empty strings and answered like any other invalid accelerator, not
// passed over. The service's own number, 10 in the last row, goes to the log only; the application
// gets a status word and a sentence.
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

using platform::ShortcutReport;
using platform::ShortcutState;

// A row is a run of reports from the shortcut service and the messages that must come of it. There
// may be fewer messages than reports, as repeats and expected news send nothing.
struct ReportCase {
  const char *name;
  std::vector<ShortcutReport> reports;
  // status, message and trigger ("" for none) of each hotkey.status the application gets.
  std::vector<std::array<const char *, 3>> statuses;
  // False after a refusal, an unanswered dialog or a missing application id, which end the
  // registration. Loss of the portal does not, so that a later held report can put the shortcut
  // back in force.
  bool stillRegistered;
};

class HotkeyReportTest : public HotkeyTest, public ::testing::WithParamInterface<ReportCase> {};

// What the desktop makes of a registration reaches the application only where it must act on it
// or learn which key is in force, and each piece of news once.
TEST_P(HotkeyReportTest, ApplicationLearnsWhatItMustKnow) {
  const ReportCase &c = GetParam();
  const Client client = connectAuthenticated(100);
  configure(client, {{"id", "r1"}, {"accelerator", "CommandOrControl+Alt+V"}});
  ASSERT_TRUE(waitForLog("configureHotkey begin accelerator=CommandOrControl+Alt+V"));
  // Asserted before begin() is dereferenced on the next line.
  ASSERT_EQ(shortcuts->active.size(), 1u);
  const platform::HotKeyHandle handle = shortcuts->active.begin()->first;
  // All reports are made before any message is read, so the loop below checks the order of the
  // messages as well as their content.
  for (const ShortcutReport &report : c.reports) shortcuts->report(handle, report);

  for (const auto &[status, message, trigger] : c.statuses) {
    nlohmann::json registration{{"accelerator", "CommandOrControl+Alt+V"},
                                {"label", "Cmd + Option + V"},
                                {"status", status},
                                {"message", message}};
    // An empty trigger leaves the member out altogether instead of sending an empty string.
    if (*trigger) registration["trigger"] = trigger;
    EXPECT_EQ(
        nextMessage(client),
        (nlohmann::json{{"type", "hotkey.status"}, {"id", "r1"}, {"registration", registration}}));
  }
  // Logged on the main queue, which a case with nothing sent has not necessarily run yet; what
  // the reports send is sent by then.
  constexpr std::string_view registered =
      "configureHotkey registered accelerator=CommandOrControl+Alt+V modifiers=2304 keyCode=9\n";
  ASSERT_TRUE(waitForLog(registered));
  expectNothingSentBefore(client);
  EXPECT_EQ(shortcuts->active.size(), c.stillRegistered ? 1u : 0u);
  // One line for each registration, however many reports follow: the row that is held, lost and
  // held again expects one, and so do the rows that end without a shortcut.
  EXPECT_EQ(logCount(registered), 1u);
}

constexpr char kInForce[] = "The shortcut is in force.";
// These values must stand above kReportCases, which copies them: objects in one source file are
// initialised in the order they are written.
const ShortcutReport kHeld = ShortcutReport::of(ShortcutState::held);
const ShortcutReport kAsking = ShortcutReport::of(ShortcutState::asking);
const ShortcutReport kPortalGone =
    ShortcutReport::of(ShortcutState::unavailable, 0, "The desktop's shortcut portal went away.");

// In the row with another key, three reports give two messages: the second equals the first and is
// dropped, and the third names a new trigger. In the row that is lost and held again, the first
// held is silent because it is what was hoped for, while the last one is sent because the
// application was told of the loss.
const ReportCase kReportCases[] = {
    {"granted_plainly_is_silent", {kHeld}, {}, true},
    {"the_user_is_asked_then_allows",
     {kAsking, kHeld},
     {{"pending", "Answer the desktop's dialog to allow the shortcut.", ""},
      {"registered", kInForce, ""}},
     true},
    {"the_desktop_keeps_another_key",
     {ShortcutReport::heldAs("Ctrl+Alt+B", true), ShortcutReport::heldAs("Ctrl+Alt+B", true),
      ShortcutReport::heldAs("Ctrl+Alt+V")},
     {{"registered",
       "The desktop keeps its own key for this shortcut: Ctrl+Alt+B. It is changed in the "
       "desktop's settings.",
       "Ctrl+Alt+B"},
      {"registered", kInForce, "Ctrl+Alt+V"}},
     true},
    {"lost_and_held_again",
     {kHeld, kPortalGone, kPortalGone, kHeld},
     {{"unavailable", "The desktop's shortcut portal went away.", ""},
      {"registered", kInForce, ""}},
     true},
    {"declined",
     {kAsking, ShortcutReport::of(ShortcutState::declined, 2)},
     {{"pending", "Answer the desktop's dialog to allow the shortcut.", ""},
      {"declined",
       "The shortcut was declined in the desktop's dialog; configure it again to ask again.", ""}},
     false},
    {"unanswered",
     {kAsking, ShortcutReport::of(ShortcutState::unanswered)},
     {{"pending", "Answer the desktop's dialog to allow the shortcut.", ""},
      {"unanswered",
       "The desktop's dialog was not answered in time; configure the shortcut again to ask again.",
       ""}},
     false},
    {"no_application_id",
     {ShortcutReport::of(ShortcutState::needsAppId, 2)},
     {{"app-id-required",
       "The desktop grants shortcuts only to applications it knows: set appId in the session "
       "file to the name of the application's .desktop file.",
       ""}},
     false},
};

INSTANTIATE_TEST_SUITE_P(Reports, HotkeyReportTest, ::testing::ValuesIn(kReportCases),
                         [](const auto &testInfo) { return std::string(testInfo.param.name); });

TEST_F(HotkeyTest, NewsOfAReplacedRegistrationIsDropped) {
  const Client client = connectAuthenticated(100);
  // Makes the old registration announce itself as pending, which gives the test a message to wait
  // for before it replaces it.
  shortcuts->firstReport = kAsking;
  configure(client, {{"id", "old"}, {"accelerator", "Ctrl+Alt+B"}});
  ASSERT_EQ(nextMessage(client)["registration"]["status"], "pending");
  // The service's news of the old registration is still queued when the next configure runs.
  shortcuts->report(shortcuts->active.begin()->first, ShortcutReport::of(ShortcutState::declined));
  // The new registration is held from the start and so sends nothing. Any message seen below could
  // then only be stale news.
  shortcuts->firstReport = kHeld;
  // Called directly instead of through the socket, so the replacement is made before the
  // dispatcher is pumped and reaches the queued report.
  access().configureHotkey("new", "Ctrl+Alt+V");
  ASSERT_TRUE(waitForLog("configureHotkey registered accelerator=Ctrl+Alt+V"));
  expectNothingSentBefore(client);
  // The stale report must not be logged either, which shows it was dropped before it was acted
  // upon.
  EXPECT_EQ(logCount("configureHotkey declined"), 0u);
}

TEST_F(HotkeyTest, SameAcceleratorTwiceIsRegisteredAgainSilently) {
  const Client client = connectAuthenticated(100);
  for (std::size_t i = 1; i <= 2; ++i) {
    configure(client, {{"id", "same"}, {"accelerator", "Super+Up"}});
    // The second argument is the number of lines to wait for. Without it the second round would be
    // satisfied by the line of the first.
    ASSERT_TRUE(waitForLog("configureHotkey registered accelerator=Super+Up", i));
  }
  EXPECT_EQ(shortcuts->registerCalls, 2);
  // Two registrations but one active shortcut: the earlier one is given up even when the
  // accelerator is the same, so a single press cannot fire twice.
  EXPECT_EQ(shortcuts->active.size(), 1u);
  expectNothingSentBefore(client);
}

TEST_F(HotkeyTest, RegistrationOutlivesTheConnectionAndAPressThenRestores) {
  const Client client = connectAuthenticated(100);
  configure(client, {{"id", "c1"}, {"accelerator", "CommandOrControl+Alt+V"}});
  ASSERT_TRUE(waitForLog("configureHotkey registered"));
  // The client goes away before the key is pressed. The registration belongs to the helper, not to
  // the connection, so that a restore can still be started with no application listening.
  disconnect(client);
  shortcuts->press();
  EXPECT_TRUE(waitForLog("hotkey fired accelerator=CommandOrControl+Alt+V\n"));
  EXPECT_TRUE(waitForLog("launchRestore queued reason=hotkey sequence=1\n"));
}

TEST_F(HotkeyTest, PressLogsTheLatestAcceleratorEvenWhenItFailed) {
  access().configureHotkey("a", "Cmd+A");
  shortcuts->refuseWith(10);
  access().configureHotkey("b", "Cmd+B");
  // The refusal of the second accelerator has also removed the first; there is no falling back to
  // the shortcut that worked before.
  EXPECT_TRUE(shortcuts->active.empty());
  shortcuts->firstReport = {};
  access().configureHotkey("c", "Cmd+C");
  access().configureHotkey("d", "Cmd");
  EXPECT_TRUE(shortcuts->active.empty());
  // Called directly, as no shortcut is active that could be pressed. The line names "Cmd", which
  // was never registered, so the accelerator must be remembered whether or not its configuration
  // succeeds.
  access().handleHotkey();
  EXPECT_TRUE(waitForLog("hotkey fired accelerator=Cmd\n"));
}

}  // namespace
}  // namespace vigil
