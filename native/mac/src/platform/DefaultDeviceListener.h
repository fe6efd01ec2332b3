// Seam: one serial queue with one listener for changes of a default-device property.
// Destroying it releases the queue; a registered listener must be removed first.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/AudioDeviceProperties.h"

namespace mac {

class DefaultDeviceListener {
 public:
  virtual ~DefaultDeviceListener() = default;
  // Registers the listener on the system object; status 0 when registered. Afterwards the
  // listener runs on the queue, one call at a time, whenever the watched default device changes.
  virtual std::int32_t Add(const PropertyAddress& address, std::function<void()> listener) = 0;
  // Returns once a call under way has finished; queued and later calls never run.
  virtual void Remove() = 0;
  // Device reads over the listener's own link to the system, for use while it is registered;
  // none when the platform's own reads are to be used.
  virtual AudioDeviceProperties* Devices() { return nullptr; }
};

}  // namespace mac
