// Reading the session file: what makes it unusable, how protocolVersion and restoreArgs are read.
#include "Session.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace vigil {
namespace {

// The four required strings without braces and without protocolVersion, so that a case can add its
// own version or leave it out.
const std::string kStrings = R"("token":"t","endpoint":"/e","appPath":"/a","userDataPath":"/u")";

// The extra text must bring its leading comma: ,"protocolVersion":1 gives
// {"token":"t",...,"protocolVersion":1}. An empty extra leaves valid JSON too.
std::string sessionWith(const std::string &extra) { return "{" + kStrings + extra + "}"; }

struct UsableCase {
  const char *name;
  std::string content;
  bool usable;
};

class SessionUsability : public ::testing::TestWithParam<UsableCase> {};

// An unusable file gives an empty result, not an exception, whatever the reason.
TEST_P(SessionUsability, LoadsOnlyUsableFiles) {
  testing::TempDir dir;
  const auto path = dir.write("session.json", GetParam().content);
  EXPECT_EQ(loadSession(path).has_value(), GetParam().usable);
}

// The version is read leniently from numbers and booleans: 1.9 is cut to 1 and true counts as 1,
// but false and the string "1" are refused, and so is 1e300, far beyond an integer's range.
// Unknown keys are ignored. The four strings must be present and be strings. The byte 0xff can
// never occur in UTF-8, so it spoils the whole file although it sits in an unknown key.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionUsability,
    ::testing::Values(
        UsableCase{"version_one", sessionWith(R"(,"protocolVersion":1)"), true},
        UsableCase{"version_one_point_zero", sessionWith(R"(,"protocolVersion":1.0)"), true},
        UsableCase{"version_truncated", sessionWith(R"(,"protocolVersion":1.9)"), true},
        UsableCase{"version_true", sessionWith(R"(,"protocolVersion":true)"), true},
        UsableCase{"extra_key", sessionWith(R"(,"protocolVersion":1,"colour":"blue")"), true},
        UsableCase{"version_two", sessionWith(R"(,"protocolVersion":2)"), false},
        UsableCase{"version_string", sessionWith(R"(,"protocolVersion":"1")"), false},
        UsableCase{"version_false", sessionWith(R"(,"protocolVersion":false)"), false},
        UsableCase{"version_huge", sessionWith(R"(,"protocolVersion":1e300)"), false},
        UsableCase{"version_missing", sessionWith(""), false},
        UsableCase{"not_json", "{token", false},
        UsableCase{"array_top_level", "[" + sessionWith(R"(,"protocolVersion":1)") + "]", false},
        UsableCase{"token_missing",
                   R"({"protocolVersion":1,"endpoint":"/e","appPath":"/a","userDataPath":"/u"})",
                   false},
        UsableCase{
            "endpoint_number",
            R"({"protocolVersion":1,"token":"t","endpoint":5,"appPath":"/a","userDataPath":"/u"})",
            false},
        UsableCase{
            "user_data_path_null",
            R"({"protocolVersion":1,"token":"t","endpoint":"/e","appPath":"/a","userDataPath":null})",
            false},
        UsableCase{"invalid_utf8", sessionWith(",\"protocolVersion\":1,\"x\":\"\xff\""), false}),
    [](const auto &testInfo) { return std::string(testInfo.param.name); });

// Treated like a file with unusable content, so a caller has one case to handle.
TEST(Session, MissingFileIsUnusable) {
  testing::TempDir dir;
  EXPECT_FALSE(loadSession((dir.path() / "absent.json").string()));
}

// The values all differ, so two fields read from each other's keys would be noticed.
TEST(Session, FieldsComeFromTheirKeys) {
  testing::TempDir dir;
  const auto session = loadSession(dir.write(
      "s.json", R"({"protocolVersion":1,"token":"tok","endpoint":"/run/e.sock",)"
                R"("appPath":"/opt/app","userDataPath":"/data","restoreArgs":["--a","b"]})"));
  // Stops the test here if nothing was loaded; the lines below would otherwise read an empty
  // optional.
  ASSERT_TRUE(session);
  EXPECT_EQ(session->token, "tok");
  EXPECT_EQ(session->endpoint, "/run/e.sock");
  EXPECT_EQ(session->appPath, "/opt/app");
  EXPECT_EQ(session->userDataPath, "/data");
  EXPECT_EQ(session->restoreArgs, (std::vector<std::string>{"--a", "b"}));
}

struct RestoreArgsCase {
  const char *name;
  // Empty, or the restoreArgs member with its leading comma, appended after the version.
  std::string member;
  std::vector<std::string> expected;
};

class SessionRestoreArgs : public ::testing::TestWithParam<RestoreArgsCase> {};

// A bad restoreArgs never makes the file unusable: the session must load in every case, and only
// the list differs.
TEST_P(SessionRestoreArgs, TakesTheListOrTheDefault) {
  testing::TempDir dir;
  const auto session =
      loadSession(dir.write("s.json", sessionWith(R"(,"protocolVersion":1)" + GetParam().member)));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->restoreArgs, GetParam().expected);
}

// The list is taken whole or not at all: ["x",2] does not keep "x" but falls back to the default.
// An empty array is a valid list and stays empty, which is how a session asks for a launch without
// arguments.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionRestoreArgs,
    ::testing::Values(RestoreArgsCase{"missing", "", {"--panic-restore"}},
                      RestoreArgsCase{"numbers", R"(,"restoreArgs":[1,2])", {"--panic-restore"}},
                      RestoreArgsCase{"mixed", R"(,"restoreArgs":["x",2])", {"--panic-restore"}},
                      RestoreArgsCase{"not_array", R"(,"restoreArgs":"x")", {"--panic-restore"}},
                      RestoreArgsCase{"empty", R"(,"restoreArgs":[])", {}}),
    [](const auto &testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace vigil
