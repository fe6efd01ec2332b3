// Member reading with defaults for incoming messages and the session file.
#include "Members.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace vigil {
namespace {

// Returns a pointer into the object, valid only while that object is alive and unchanged. A value
// that is not an object counts as having no members, so callers need not check first.
const nlohmann::json *findMember(const nlohmann::json &object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Converting an out-of-range double to an integer is undefined, and a wrapped process id could
// name an unrelated process, so values beyond the range are held at its ends.
std::int64_t clampedTruncation(double number, std::int64_t min, std::int64_t max) {
  // Truncating first makes -2.7 become -2, not -3.
  const double truncated = std::trunc(number);
  // NaN fails both comparisons below and would reach the cast.
  if (std::isnan(truncated)) {
    return 0;
  }
  if (truncated <= static_cast<double>(min)) {
    return min;
  }
  // The largest int64 rounds up to 2^63 as a double, which no longer fits; >= catches that value
  // too, where > would let it through to the cast.
  if (truncated >= static_cast<double>(max)) {
    return max;
  }
  return static_cast<std::int64_t>(truncated);
}

}  // namespace

// Booleans and unsigned numbers are not checked against min, so the range must include 0 and 1, as
// the ranges of both callers here do.
std::optional<std::int64_t> integerValue(const nlohmann::json &value, std::int64_t min,
                                         std::int64_t max) {
  if (value.is_boolean()) {
    return value.get<bool>() ? 1 : 0;
  }
  // Must come before the is_number_integer test, which is true for unsigned numbers as well; read
  // as signed, a value above the int64 maximum would turn negative. For an int32 range, 3000000000
  // gives 2147483647.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    return number > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) {
    return std::clamp(value.get<std::int64_t>(), min, max);
  }
  if (value.is_number_float()) {
    return clampedTruncation(value.get<double>(), min, max);
  }
  return std::nullopt;
}

std::string memberString(const nlohmann::json &object, std::string_view key, std::string fallback) {
  const auto *member = findMember(object, key);
  return member && member->is_string() ? member->get<std::string>() : std::move(fallback);
}

// Stricter than the integer readers: the number 1 is not taken as true but gives the fallback.
bool memberBool(const nlohmann::json &object, std::string_view key, bool fallback) {
  const auto *member = findMember(object, key);
  return member && member->is_boolean() ? member->get<bool>() : fallback;
}

std::int64_t memberInt64(const nlohmann::json &object, std::string_view key,
                         std::int64_t fallback) {
  const auto *member = findMember(object, key);
  if (!member) {
    return fallback;
  }
  return integerValue(*member, std::numeric_limits<std::int64_t>::min(),
                      std::numeric_limits<std::int64_t>::max())
      .value_or(fallback);
}

std::int32_t memberInt32(const nlohmann::json &object, std::string_view key,
                         std::int32_t fallback) {
  const auto *member = findMember(object, key);
  if (!member) {
    return fallback;
  }
  // The cast loses nothing: the value was held to the int32 range, and the fallback is an int32
  // already.
  return static_cast<std::int32_t>(integerValue(*member, std::numeric_limits<std::int32_t>::min(),
                                                std::numeric_limits<std::int32_t>::max())
                                       .value_or(fallback));
}

}  // namespace vigil
