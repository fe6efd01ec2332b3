// The module's permission functions: screen-recording check and request, system-audio probe.
#include "PermissionFunctions.h"

#include "SystemAudioProbe.h"
#include "platform/Platform.h"

namespace mac {
namespace {

// Turns the probe's result into a plain object whose properties depend on the outcome, so a caller
// has to look at ok before the rest. An unsupported system gets no status or statusCode, and a
// created tap gets no message.
Napi::Object ProbeResultObject(Napi::Env env, const SystemAudioProbeResult& result) {
  Napi::Object object = Napi::Object::New(env);
  switch (result.outcome) {
    case SystemAudioProbeResult::Outcome::Unsupported:
      object.Set("ok", false);
      object.Set("unsupported", true);
      object.Set("message", result.message);
      break;
    case SystemAudioProbeResult::Outcome::TapCreated:
      object.Set("ok", true);
      object.Set("status", Napi::Number::New(env, result.status));
      object.Set("statusCode", result.statusCode);
      break;
    case SystemAudioProbeResult::Outcome::TapRefused:
      object.Set("ok", false);
      object.Set("status", Napi::Number::New(env, result.status));
      object.Set("statusCode", result.statusCode);
      // Set on a refusal alone, and false there when the status is some other error, so ok being
      // false does not by itself mean that permission was denied.
      object.Set("permissionDenied", result.permissionDenied);
      object.Set("message", result.message);
      break;
  }
  return object;
}

}  // namespace

Napi::Value CheckScreenCaptureAccess(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), CurrentPlatform().ScreenCapture().Preflight());
}

Napi::Value RequestScreenCaptureAccess(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), CurrentPlatform().ScreenCapture().Request());
}

Napi::Value ProbeSystemAudioAccess(const Napi::CallbackInfo& info) {
  // The probe runs to its end on the calling thread, and any tap it made has been given back for
  // destruction before the object is built.
  return ProbeResultObject(info.Env(), ProbeSystemAudio(CurrentPlatform().ProcessTaps()));
}

}  // namespace mac
