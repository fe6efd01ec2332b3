// The module entry: registers the capture classes, then the audio-processing class, then the
// permission functions, in the order the host sees them.
#include <napi.h>

#include <array>

#include "ApmNodeAddon.h"
#include "CaptureWrapper.h"
#include "DeviceMonitorWrapper.h"
#include "PermissionFunctions.h"
#include "platform/PlatformExports.h"

namespace mac {
namespace {

constexpr std::array kClassNames{"Capture", "MicrophoneCapture", "DeviceMonitor",
                                 "AudioProcessingModule"};

// Each environment that loads the module (the main thread, every worker) keeps its own classes
// alive until it ends: the methods of a live object use data attached to its class function.
struct ClassReferences {
  std::array<Napi::FunctionReference, kClassNames.size()> classes;
};

void KeepClassesAlive(Napi::Env env, const Napi::Object& exports) {
  auto* references = new ClassReferences;
  env.SetInstanceData(references);  // deleted by Node when the environment ends
  for (std::size_t i = 0; i < kClassNames.size(); ++i) {
    references->classes[i] = Napi::Persistent(exports.Get(kClassNames[i]).As<Napi::Function>());
  }
}

Napi::Object InitAll(Napi::Env env, Napi::Object exports) {
  CaptureWrapper::Init(env, exports);
  MicrophoneCaptureWrapper::Init(env, exports);
  DeviceMonitorWrapper::Init(env, exports);
  InitApmModule(env, exports);
  KeepClassesAlive(env, exports);
  exports.Set("checkScreenCaptureAccess",
              Napi::Function::New<CheckScreenCaptureAccess>(env, "checkScreenCaptureAccess"));
  exports.Set("requestScreenCaptureAccess",
              Napi::Function::New<RequestScreenCaptureAccess>(env, "requestScreenCaptureAccess"));
  exports.Set("probeSystemAudioAccess",
              Napi::Function::New<ProbeSystemAudioAccess>(env, "probeSystemAudioAccess"));
  AddPlatformExports(env, exports);
  return exports;
}

}  // namespace
}  // namespace mac

using mac::InitAll;
NODE_API_MODULE(mac_system_audio, InitAll)
