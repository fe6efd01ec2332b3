// The module's permission functions: screen-recording check and request, system-audio probe.
#pragma once

#include <napi.h>

namespace mac {

Napi::Value CheckScreenCaptureAccess(const Napi::CallbackInfo& info);
Napi::Value RequestScreenCaptureAccess(const Napi::CallbackInfo& info);
Napi::Value ProbeSystemAudioAccess(const Napi::CallbackInfo& info);

}  // namespace mac
