// Platform status codes as text: four printable characters when they are, else signed decimal.
#include "FourCharCode.h"

#include <array>

namespace mac {

std::string FourCharCodeFromOSStatus(std::int32_t status) {
  const auto bits = static_cast<std::uint32_t>(status);
  std::array<char, 4> text{};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bits >> (24 - 8 * i));
    if (byte < 0x20 || byte > 0x7E) {
      return std::to_string(status);
    }
    text[i] = static_cast<char>(byte);
  }
  return {text.begin(), text.end()};
}

}  // namespace mac
