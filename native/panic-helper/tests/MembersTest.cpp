// Reading members of incoming messages: defaults, truncation toward zero, booleans as numbers,
// and values beyond the integer's range.
#include "Members.h"

#include <gtest/gtest.h>

#include <limits>

namespace vigil {
namespace {

using nlohmann::json;

// member is raw JSON text, not a C++ value, so a row can choose the JSON type: 42 is a number and
// "7" in quotes is a string.
struct NumberCase {
  const char *name;
  const char *member;
  std::int64_t asInt64;
  std::int32_t asInt32;
};

constexpr auto kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr auto kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kInt64Min = std::numeric_limits<std::int64_t>::min();

class MemberNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(MemberNumbers, ReadAsIntegers) {
  const auto message = json::parse(std::string(R"({"n":)") + GetParam().member + "}");
  // The same member is read at both widths, so each row also shows where the 32-bit result parts
  // from the 64-bit one.
  EXPECT_EQ(memberInt64(message, "n"), GetParam().asInt64);
  EXPECT_EQ(memberInt32(message, "n"), GetParam().asInt32);
}

// Values out of range stop at the nearest limit instead of wrapping. 4294967297 is 2^32 + 1, which
// would wrap to 1 in 32 bits, and 18446744073709551615 is 2^64 - 1, which would become -1 in 64.
// Converting 1e300 directly to an integer is undefined in C++, so the range has to be checked
// first.
INSTANTIATE_TEST_SUITE_P(
    Table, MemberNumbers,
    ::testing::Values(
        NumberCase{"integer", "42", 42, 42}, NumberCase{"fraction_truncated", "1.9", 1, 1},
        NumberCase{"negative_fraction_toward_zero", "-1.9", -1, -1},
        NumberCase{"true_is_one", "true", 1, 1}, NumberCase{"false_is_zero", "false", 0, 0},
        NumberCase{"string_defaults", R"("7")", 0, 0}, NumberCase{"null_defaults", "null", 0, 0},
        NumberCase{"object_defaults", "{}", 0, 0},
        NumberCase{"beyond_int32", "4294967297", 4294967297, kInt32Max},
        NumberCase{"below_int32", "-4294967297", -4294967297, kInt32Min},
        NumberCase{"beyond_int64", "18446744073709551615", kInt64Max, kInt32Max},
        NumberCase{"huge_double", "1e300", kInt64Max, kInt32Max},
        NumberCase{"tiny_double", "-1e300", kInt64Min, kInt32Min}),
    [](const auto &testInfo) { return std::string(testInfo.param.name); });

TEST(Members, MissingMembersAndOtherTypesTakeTheDefault) {
  const auto message = json::parse(R"({"s":"text","b":true,"n":1})");
  EXPECT_EQ(memberString(message, "s"), "text");
  EXPECT_EQ(memberString(message, "n"), "");
  EXPECT_EQ(memberString(message, "absent", "fallback"), "fallback");
  EXPECT_TRUE(memberBool(message, "b"));
  // The conversion goes one way only: true reads as the number 1, but the number 1 does not read
  // as true.
  EXPECT_FALSE(memberBool(message, "n"));
  EXPECT_EQ(memberInt64(message, "absent", 9), 9);
  // A message that is not an object at all gives the default too, so callers need not check its
  // type first.
  EXPECT_EQ(memberInt32(json::array(), "n", 5), 5);
}

TEST(Members, KeysAreCaseSensitive) {
  const auto message = json::parse(R"({"Id":"upper"})");
  EXPECT_EQ(memberString(message, "id"), "");
}

}  // namespace
}  // namespace vigil
