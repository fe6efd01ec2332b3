// Seam: reads of the system's default audio devices and where their sound goes, callable from
// any thread. Addresses use the platform's property constants, given below.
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

// What the system tells about a device's route; a field that it does not tell is empty.
struct DeviceRoute {
  std::string name;            // the device's name as users see it
  std::string activePortName;  // the connector or output it uses now ("analog-output-headphones")
  std::string activePortType;  // that port's kind: "headphones", "speaker", ... (RouteKind.h)
  std::string formFactor;      // what the device is: "headset", "speaker", "internal", ...
  std::string bus;             // how it is attached: "bluetooth", "usb", "pci", ...

  bool operator==(const DeviceRoute&) const = default;
};

class AudioDeviceProperties {
 public:
  virtual ~AudioDeviceProperties() = default;
  // The device id behind a default-device address (0 when there is none); none when the read fails.
  virtual std::optional<std::uint32_t> DefaultDevice(const PropertyAddress& address) = 0;
  // The device's name and route; none when its name cannot be read.
  virtual std::optional<DeviceRoute> ReadRoute(std::uint32_t deviceId) = 0;
};

}  // namespace mac
