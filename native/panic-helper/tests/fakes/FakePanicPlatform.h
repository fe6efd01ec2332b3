// Fake shortcut service, launcher and killer for a helper whose test does not look at them.
#pragma once

#include "PanicHelper.h"
#include "fakes/FakeLauncher.h"
#include "fakes/FakeProcessKiller.h"
#include "fakes/FakeShortcutService.h"

#include <memory>

namespace vigil::testing {

inline PanicPlatform fakePanicPlatform() {
  return {std::make_shared<FakeShortcutService>(), std::make_shared<FakeLauncher>(),
          std::make_shared<FakeProcessKiller>()};
}

}  // namespace vigil::testing
