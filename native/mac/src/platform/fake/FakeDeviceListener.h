// A fake default-device listener: a serial queue whose listener runs when a test changes the
// default device of the watched flow, or that device's route.
#pragma once

#include <optional>

#include "platform/DefaultDeviceListener.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/SerialQueue.h"

namespace mac::fake {

class FakeDeviceListener final : public DefaultDeviceListener {
 public:
  explicit FakeDeviceListener(FakePlatform& platform);
  ~FakeDeviceListener() override;
  FakeDeviceListener(const FakeDeviceListener&) = delete;
  FakeDeviceListener& operator=(const FakeDeviceListener&) = delete;

  std::int32_t Add(const PropertyAddress& address, Listener listener) override;
  void Remove() override;

  // The watched address while registered; JavaScript thread only.
  const std::optional<PropertyAddress>& Watched() const { return watched; }
  void Notify(DefaultDeviceChange change);

 private:
  FakePlatform& platform;
  std::optional<PropertyAddress> watched;
  SerialQueue queue;
  Listener registered;  // owned by the queue
};

}  // namespace mac::fake
