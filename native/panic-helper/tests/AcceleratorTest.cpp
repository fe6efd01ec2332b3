// The accelerator grammar: modifier words, the key table, last-key-wins, whitespace and labels.
#include "Accelerator.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace vigil {
namespace {

// One row of the parse table. expected is empty where the text must be refused. name also becomes
// the test's name once other characters turn into underscores, so two rows must not differ only in
// punctuation.
struct ParseCase {
  const char *name;
  std::string accelerator;
  std::optional<Accelerator> expected;
};

// One bit for each modifier, so a combination is their bitwise or: kCmd | kOption is 0x0900, the
// 2304 that HotkeyTest.cpp finds in the log.
constexpr std::uint32_t kCmd = 0x0100, kShift = 0x0200, kOption = 0x0800, kControl = 0x1000;

std::optional<Accelerator> gives(std::uint32_t modifiers, std::uint32_t keyCode) {
  return Accelerator{modifiers, keyCode};
}

// The last piece that is not a modifier decides the key, known or not: "Cmd+A+B" gives 11, the
// code of B, and "Cmd+A+Foo" gives nothing although A was valid. Empty pieces between pluses are
// skipped, so "Cmd+A+" still parses, but a piece of only whitespace counts as an unknown key, so
// "Cmd+A+ " does not.
const ParseCase kParseCases[] = {
    {"empty", "", std::nullopt},
    {"lone plus", "+", std::nullopt},
    {"two pluses", "++", std::nullopt},
    {"modifier without key", "Cmd", std::nullopt},
    {"letter without modifier", "A", std::nullopt},
    {"function key without modifier", "F1", std::nullopt},
    {"key code zero is a key", "Shift+A", gives(kShift, 0)},
    {"default accelerator", "CommandOrControl+Alt+V", gives(kCmd | kOption, 9)},
    {"spaces around tokens", " cmd + SPACE ", gives(kCmd, 49)},
    {"tab and no-break spaces trimmed", "\tCtrl\u00A0+\u3000F12\u2009", gives(kControl, 111)},
    {"line feed is not trimmed", "Cmd+A\n", std::nullopt},
    {"control and f12", "Ctrl+F12", gives(kControl, 111)},
    {"super means control", "Super+Up", gives(kControl, 126)},
    {"all four modifiers", "Option+Shift+Cmd+Control+Escape",
     gives(kCmd | kShift | kOption | kControl, 53)},
    {"command and opt words", "Command+Opt+Left", gives(kCmd | kOption, 123)},
    {"repeated modifier", "Cmd+Cmd+A", gives(kCmd, 0)},
    {"doubled plus", "Cmd++A", gives(kCmd, 0)},
    {"leading and trailing plus", "+Cmd+A+", gives(kCmd, 0)},
    {"last key wins", "Cmd+A+B", gives(kCmd, 11)},
    {"unknown last key", "Cmd+A+Foo", std::nullopt},
    {"known key after unknown", "Cmd+Foo+A", gives(kCmd, 0)},
    {"whitespace piece before key", "Cmd+ +A", gives(kCmd, 0)},
    {"whitespace piece after key", "Cmd+A+ ", std::nullopt},
    {"enter not in table", "Cmd+Enter", std::nullopt},
    {"tab not in table", "Cmd+Tab", std::nullopt},
    {"plus key not in table", "Cmd+Plus", std::nullopt},
    {"f13 not in table", "Cmd+F13", std::nullopt},
    {"home not in table", "Cmd+Home", std::nullopt},
    {"punctuation key", "Alt+\\", gives(kOption, 42)},
    {"upper-case words", "CTRL+SHIFT+Q", gives(kControl | kShift, 12)},
};

class ParseAccelerator : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseAccelerator, GivesTheModifierMaskAndKeyCode) {
  const ParseCase &c = GetParam();
  const auto parsed = parseAccelerator(c.accelerator);
  // The assertion ends the test on a mismatch, so below it c.expected holds a value whenever
  // parsed does.
  ASSERT_EQ(parsed.has_value(), c.expected.has_value());
  // The validity check must agree with the parser on each row, or an accelerator could pass one
  // and fail the other.
  EXPECT_EQ(isValidAccelerator(c.accelerator), c.expected.has_value());
  if (parsed) {
    EXPECT_EQ(parsed->modifiers, c.expected->modifiers);
    EXPECT_EQ(parsed->keyCode, c.expected->keyCode);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ParseAccelerator, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase> &testInfo) {
                           // GoogleTest accepts only letters, digits and underscores here, so "f13
                           // not in table" becomes "f13_not_in_table".
                           std::string name = testInfo.param.name;
                           for (char &c : name) {
                             // isalnum is undefined for negative values other than EOF, which a
                             // plain char may hold, hence the cast.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// The names are 26 letters, 10 digits, 10 punctuation keys, 6 named keys and 12 function keys, 64
// in all. A key added to the table must be added here too to be covered.
TEST(KeyTable, HoldsSixtyFourKeysWithDistinctCodes) {
  const std::string names[] = {
      "a",  "b",  "c",  "d",  "e",  "f",  "g",  "h",     "i",      "j",    "k",     "l",    "m",
      "n",  "o",  "p",  "q",  "r",  "s",  "t",  "u",     "v",      "w",    "x",     "y",    "z",
      "0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",     "8",      "9",    "=",     "-",    "]",
      "[",  "'",  ";",  "\\", ",",  "/",  ".",  "space", "escape", "left", "right", "down", "up",
      "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8",    "f9",     "f10",  "f11",   "f12"};
  // A set drops repeats, so its final size falls below 64 as soon as two names share a code.
  std::set<std::uint32_t> codes;
  for (const std::string &name : names) {
    const auto code = keyCodeFor(name);
    ASSERT_TRUE(code.has_value()) << name;
    codes.insert(*code);
  }
  EXPECT_EQ(codes.size(), 64u);
  // Zero is a real key code. Callers must ask whether the optional holds a value, not whether the
  // code is nonzero.
  EXPECT_EQ(keyCodeFor("a"), 0u);
  EXPECT_EQ(keyCodeFor("f1"), 122u);
  EXPECT_EQ(keyCodeFor("5"), 23u);
  EXPECT_EQ(keyCodeFor("A"), std::nullopt) << "callers lower-case first";
  EXPECT_EQ(keyCodeFor("`"), std::nullopt);
}

// The label comes from plain text replacement, not from parsing, so it also works for text that is
// no valid accelerator. Words are replaced even inside longer ones, as "Altitude" shows, and each
// plus gains a space on both sides, so "++" becomes two padded pluses with two spaces between
// them.
TEST(Label, ReplacesWordsCaseSensitivelyAndSpacesThePluses) {
  const std::pair<std::string, std::string> cases[] = {
      {"CommandOrControl+Alt+V", "Cmd + Option + V"},
      {"Ctrl+Shift+F5", "Ctrl + Shift + F5"},
      {"commandorcontrol+alt+v", "commandorcontrol + alt + v"},
      {"Cmd+Alt+Delete", "Cmd + Option + Delete"},
      {"CommandOrControl+Shift+Q", "Cmd + Shift + Q"},
      {"Cmd", "Cmd"},
      {"Ctrl+Altitude", "Ctrl + Optionitude"},
      {"++", " +  + "},
      {"", ""},
  };
  for (const auto &[accelerator, expected] : cases) {
    EXPECT_EQ(acceleratorLabel(accelerator), expected) << accelerator;
  }
}

}  // namespace
}  // namespace vigil
