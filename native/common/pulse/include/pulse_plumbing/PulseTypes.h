// Plain records that the PulseAudio plumbing reports: errors, server defaults, devices.
#pragma once

#include <cstdint>
#include <string>

namespace pulse_plumbing {

// A failure as the server or libpulse describes it (a PA_ERR_* code and its text).
struct PulseError {
  int code = 0;
  std::string text;
};

// Default device names; empty when the server has no such device.
struct ServerDefaults {
  std::string defaultSinkName;
  std::string defaultSourceName;
};

// The port a device plays through or records from now; devices without ports have none.
struct ActivePort {
  std::string name;
  uint32_t type = 0;  // a pa_device_port_type_t; 0 (unknown) where the server does not say
};

struct DeviceInfo {
  uint32_t index = 0;  // the server's index of the sink or source
  std::string name;
  std::string description;
  std::string monitorSourceName;  // sinks only
  uint32_t sampleRate = 0;
  uint8_t channels = 0;
  ActivePort activePort;
  std::string formFactor;  // the device.form_factor property ("headset", "speaker", ...)
  std::string bus;         // the device.bus property ("bluetooth", "usb", ...)
};

enum class DeviceKind { Sink, Source };

}  // namespace pulse_plumbing
