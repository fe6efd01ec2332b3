// A one-shot delay that ends on the main thread, for services that live there. Like every timer
// of vigil it is never cancelled: it does nothing once `alive` has expired, and its task checks
// whether what it was armed for is still current.
#pragma once

#include "platform/Dispatch.h"

#include <chrono>
#include <memory>

namespace vigil::platform {

inline void runOnMainAfter(Dispatcher &dispatcher, std::chrono::milliseconds delay,
                           std::weak_ptr<bool> alive, Task task) {
  dispatcher.asyncBackgroundAfter(
      delay, [&dispatcher, alive = std::move(alive), task = std::move(task)]() mutable {
        dispatcher.asyncMain([alive = std::move(alive), task = std::move(task)] {
          if (!alive.expired()) task();
        });
      });
}

}  // namespace vigil::platform
