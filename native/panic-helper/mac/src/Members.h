// Reading members of an incoming JSON object with a fixed default: a missing member or one of
// another JSON type gives the default; numbers are truncated toward zero, true and false count as
// 1 and 0.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vigil {

std::string memberString(const nlohmann::json &object, std::string_view key,
                         std::string fallback = {});
bool memberBool(const nlohmann::json &object, std::string_view key, bool fallback = false);
std::int64_t memberInt64(const nlohmann::json &object, std::string_view key,
                         std::int64_t fallback = 0);
std::int32_t memberInt32(const nlohmann::json &object, std::string_view key,
                         std::int32_t fallback = 0);

// A JSON number or boolean as an integer of the given range, truncated toward zero and held at
// the range's ends; none for any other JSON type.
std::optional<std::int64_t> integerValue(const nlohmann::json &value, std::int64_t min,
                                         std::int64_t max);

}  // namespace vigil
