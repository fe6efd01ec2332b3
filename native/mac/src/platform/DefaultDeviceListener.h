// Seam: one serial queue with one listener for changes of a default-device property.
// Destroying it releases the queue; a registered listener must be removed first.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/AudioDeviceProperties.h"

namespace mac {

// What changed: another device became the default, or the default device itself changed (its
// active port or any other of its properties; the system may not say which).
enum class DefaultDeviceChange { Device, DeviceProperties };

class DefaultDeviceListener {
 public:
  using Listener = std::function<void(DefaultDeviceChange change)>;

  virtual ~DefaultDeviceListener() = default;
  // Registers the listener on the system object; status 0 when registered. Afterwards the
  // listener runs on the queue, one call at a time, whenever the watched default device changes
  // or changes itself.
  virtual std::int32_t Add(const PropertyAddress& address, Listener listener) = 0;
  // Returns once a call under way has finished; queued and later calls never run.
  virtual void Remove() = 0;
  // Device reads over the listener's own link to the system, for use while it is registered;
  // none when the platform's own reads are to be used.
  virtual AudioDeviceProperties* Devices() { return nullptr; }
};

}  // namespace mac
