// The portal trigger made from an accelerator, and the reading of desktops' descriptions of keys.
#include "platform/linux/PortalTrigger.h"

#include <gtest/gtest.h>

namespace vigil::platform {
namespace {

// Modifiers come out in a fixed order, followed by the key's xkb name: "v" in lower case, "F5" as
// it is, and "bracketleft" for the [ key. The masks 0x0900 and 0x1200 share no bit, yet both give
// CTRL. A code without a key gives no trigger at all, even with a valid modifier.
TEST(PortalTrigger, ModifiersInOrderAndTheXkbKeyName) {
  EXPECT_EQ(portalTriggerFor(9, 0x0900), "CTRL+ALT+v");
  EXPECT_EQ(portalTriggerFor(96, 0x1200), "CTRL+SHIFT+F5");
  EXPECT_EQ(portalTriggerFor(33, 0x0800), "ALT+bracketleft");
  EXPECT_EQ(portalTriggerFor(10, 0x0100), std::nullopt) << "no key has code 10";
}

struct DescriptionCase {
  const char *description;
  const char *trigger;
  // True for the same keys, false for other keys, and none when the description cannot be read.
  // None must stay distinct from false: it means unknown, not different.
  std::optional<bool> same;
};

class DescribesTrigger : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(DescribesTrigger, ReadsKdeAndGnomeWordings) {
  const DescriptionCase &c = GetParam();
  EXPECT_EQ(describesTrigger(c.description, c.trigger), c.same) << c.description;
}

// The order of modifiers does not matter, <Primary> reads as CTRL, and one matching alternative of
// "a or b" is enough. "[" matches its name bracketleft. The German <Strg> and the empty text give
// none.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, DescribesTrigger,
    ::testing::Values(DescriptionCase{"Ctrl+Alt+V", "CTRL+ALT+v", true},
                      DescriptionCase{"Alt+Ctrl+V", "CTRL+ALT+v", true},
                      DescriptionCase{"Ctrl+Alt+V", "CTRL+SHIFT+F5", false},
                      DescriptionCase{"Ctrl+Shift+F5", "CTRL+SHIFT+F5", true},
                      DescriptionCase{"Press <Control><Alt>v", "CTRL+ALT+v", true},
                      DescriptionCase{"Press <Control><Alt>v", "CTRL+SHIFT+F5", false},
                      DescriptionCase{"Press <Primary><Shift>F5", "CTRL+SHIFT+F5", true},
                      DescriptionCase{"Press <Control>a or <Control><Alt>v", "CTRL+ALT+v", true},
                      DescriptionCase{"Ctrl+Alt+[", "CTRL+ALT+bracketleft", true},
                      DescriptionCase{"Meta+Esc", "CTRL+escape", false},
                      DescriptionCase{"Drücken Sie <Strg>v", "CTRL+v", std::nullopt},
                      DescriptionCase{"", "CTRL+ALT+v", std::nullopt}));

}  // namespace
}  // namespace vigil::platform
