// The module entry: registers the capture classes, then the audio-processing class, then the
// permission functions, in the order the host sees them.
#include <napi.h>

#include "ApmNodeAddon.h"
#include "CaptureWrapper.h"
#include "DeviceMonitorWrapper.h"
#include "PermissionFunctions.h"
#include "platform/PlatformExports.h"

namespace mac {
namespace {

Napi::Object InitAll(Napi::Env env, Napi::Object exports) {
  CaptureWrapper::Init(env, exports);
  MicrophoneCaptureWrapper::Init(env, exports);
  DeviceMonitorWrapper::Init(env, exports);
  InitApmModule(env, exports);
  exports.Set("checkScreenCaptureAccess", Napi::Function::New<CheckScreenCaptureAccess>(env, "checkScreenCaptureAccess"));
  exports.Set("requestScreenCaptureAccess",
              Napi::Function::New<RequestScreenCaptureAccess>(env, "requestScreenCaptureAccess"));
  exports.Set("probeSystemAudioAccess", Napi::Function::New<ProbeSystemAudioAccess>(env, "probeSystemAudioAccess"));
  AddPlatformExports(env, exports);
  return exports;
}

}  // namespace
}  // namespace mac

using mac::InitAll;
NODE_API_MODULE(mac_system_audio, InitAll)
