// The default-device listener on PulseAudio: a server subscription of its own whose change
// reports run on the watch's serial thread.
#pragma once

#include <memory>

#include "platform/DefaultDeviceListener.h"
#include "pulse_plumbing/default_device_watch.h"
#include "pulse_plumbing/pulse_connection.h"

namespace mac {

class PulseDeviceListener final : public DefaultDeviceListener {
 public:
  std::int32_t Add(const PropertyAddress& address, std::function<void()> listener) override;
  void Remove() override;

 private:
  std::unique_ptr<pulse_plumbing::PulseConnection> connection;
  std::unique_ptr<pulse_plumbing::DefaultDeviceWatch> watch;
};

// The device kind behind a default-device address; none for other selectors.
std::optional<pulse_plumbing::DeviceKind> DeviceKindFor(const PropertyAddress& address);

}  // namespace mac
