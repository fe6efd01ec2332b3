// Accelerator text ("CommandOrControl+Alt+V"): its grammar, key table, validity and display label.
// Pure logic: callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vigil {

inline constexpr std::string_view defaultAccelerator = "CommandOrControl+Alt+V";

// Accelerators longer than this are answered as invalid, with the text shortened to it.
inline constexpr std::size_t maxAcceleratorLength = 256;

// A parsed accelerator: modifier mask and virtual key code.
struct Accelerator {
  std::uint32_t modifiers = 0;
  std::uint32_t keyCode = 0;
};

std::optional<Accelerator> parseAccelerator(std::string_view accelerator);
bool isValidAccelerator(std::string_view accelerator);
std::optional<std::uint32_t> keyCodeFor(std::string_view keyName);
std::string acceleratorLabel(std::string_view accelerator);
// At most maxAcceleratorLength bytes, cut at a character boundary.
std::string shortenedAccelerator(std::string_view accelerator);

}  // namespace vigil
