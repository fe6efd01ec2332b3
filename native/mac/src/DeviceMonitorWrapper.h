// The JavaScript class DeviceMonitor: start/stop/isRunning over a MacDeviceMonitor, with an
// event callback and an optional error callback.
#pragma once

#include <napi.h>

#include <memory>

#include "JsCallbacks.h"
#include "MacDeviceMonitor.h"

namespace mac {

class DeviceMonitorWrapper final : public Napi::ObjectWrap<DeviceMonitorWrapper> {
 public:
  static void Init(Napi::Env env, Napi::Object exports);

  explicit DeviceMonitorWrapper(const Napi::CallbackInfo& info);
  ~DeviceMonitorWrapper() override;
  DeviceMonitorWrapper(const DeviceMonitorWrapper&) = delete;
  DeviceMonitorWrapper& operator=(const DeviceMonitorWrapper&) = delete;

 private:
  Napi::Value Start(const Napi::CallbackInfo& info);
  void Stop(const Napi::CallbackInfo& info);
  Napi::Value IsRunning(const Napi::CallbackInfo& info);
  void ReleaseCallbacks();
  void StopRunning();

  std::unique_ptr<MacDeviceMonitor> monitor;
  Napi::ThreadSafeFunction eventFn;
  Napi::ThreadSafeFunction errorFn;  // empty when start was given no error callback
  bool running = false;
  EnvTeardownHook teardownHook;
};

}  // namespace mac
