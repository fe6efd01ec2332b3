// Seam: lets the linked backend add its own exports after the module's; the shipped backend adds
// none.
#pragma once

#include <napi.h>

namespace mac {

void AddPlatformExports(Napi::Env env, Napi::Object exports);

}  // namespace mac
