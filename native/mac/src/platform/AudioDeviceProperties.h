// Seam: reads of the system's default audio devices and their names, callable from any thread.
// Addresses use the platform's property constants, given below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mac {

struct PropertyAddress {
  std::uint32_t selector = 0;
  std::uint32_t scope = 0;
  std::uint32_t element = 0;
};

inline constexpr std::uint32_t kAudioObjectSystemObject = 1;
inline constexpr std::uint32_t kAudioHardwarePropertyDefaultOutputDevice = 0x644F7574;  // 'dOut'
inline constexpr std::uint32_t kAudioHardwarePropertyDefaultInputDevice = 0x64496E20;   // 'dIn '
inline constexpr std::uint32_t kAudioObjectPropertyScopeGlobal = 0x676C6F62;            // 'glob'
inline constexpr std::uint32_t kAudioObjectPropertyName = 0x6C6E616D;                   // 'lnam'
inline constexpr std::uint32_t kAudioObjectPropertyElementMain = 0;

class AudioDeviceProperties {
 public:
  virtual ~AudioDeviceProperties() = default;
  // The device id behind a default-device address (0 when there is none); none when the read fails.
  virtual std::optional<std::uint32_t> DefaultDevice(const PropertyAddress& address) = 0;
  // The device's name; none when it cannot be read.
  virtual std::optional<std::string> DeviceName(std::uint32_t deviceId) = 0;
};

}  // namespace mac
