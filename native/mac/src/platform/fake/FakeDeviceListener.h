// A fake default-device listener: a serial queue whose listener runs when a test changes the
// default device of the watched flow.
#pragma once

#include <functional>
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

  std::int32_t Add(const PropertyAddress& address, std::function<void()> listener) override;
  void Remove() override;

  // The watched address while registered; JavaScript thread only.
  const std::optional<PropertyAddress>& Watched() const { return watched; }
  void Notify();

 private:
  FakePlatform& platform;
  std::optional<PropertyAddress> watched;
  SerialQueue queue;
  std::function<void()> registered;  // owned by the queue
};

}  // namespace mac::fake
