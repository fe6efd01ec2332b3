// A fake default-device listener: a serial queue whose listener runs when a test changes the
// default device of the watched flow, or that device's route.
#include "platform/fake/FakeDeviceListener.h"

#include <utility>

namespace mac::fake {

FakeDeviceListener::FakeDeviceListener(FakePlatform& owner) : platform(owner) {
  platform.ListenerCreated(this);
}

FakeDeviceListener::~FakeDeviceListener() {
  queue.Shutdown();
  platform.ListenerDestroyed(this);
}

std::int32_t FakeDeviceListener::Add(const PropertyAddress& address, Listener listener) {
  const std::int32_t status = platform.Script().listenerStatus;
  if (status != 0) {
    return status;
  }
  watched = address;
  queue.RunAndWait([&] { registered = std::move(listener); });
  return 0;
}

void FakeDeviceListener::Remove() {
  watched.reset();
  // Serial with the listener calls: one under way finishes first, queued ones find none.
  queue.RunAndWait([this] { registered = nullptr; });
}

void FakeDeviceListener::Notify(DefaultDeviceChange change) {
  queue.Post([this, change] {
    if (registered) {
      registered(change);
    }
  });
}

}  // namespace mac::fake
