// Escaping for the log: see LogText.h.
#include "LogText.h"

#include <array>
#include <cstdio>

namespace vigil {
namespace {

std::string hexEscape(const char *prefix, unsigned value) {
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "%s%02x", prefix, value);
  return text.data();
}

}  // namespace

std::string escapedForLog(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto byte = static_cast<unsigned char>(message[i]);
    const auto next = i + 1 < message.size() ? static_cast<unsigned char>(message[i + 1]) : 0u;
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += hexEscape("\\x", byte);
    } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      // U+0080 to U+009F in UTF-8: the C1 controls, which terminals obey like C0 ones.
      out += hexEscape("\\u00", next);
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace vigil
