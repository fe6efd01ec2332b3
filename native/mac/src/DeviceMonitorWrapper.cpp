// The JavaScript class DeviceMonitor: start/stop/isRunning over a MacDeviceMonitor, with an
// event callback and an optional error callback.
#include "DeviceMonitorWrapper.h"

#include <utility>

#include "Delivery.h"
#include "JsCallbacks.h"
#include "OptionsReader.h"

namespace mac {

std::string DeviceMonitorWrapper::ReadOptions(const Napi::Value& options) {
  return ReadMonitorFlow(options);
}

std::unique_ptr<MacDeviceMonitor> DeviceMonitorWrapper::MakeEngine(
    Napi::Env env, const Napi::CallbackInfo& info, Napi::ThreadSafeFunction& errorFn) {
  Napi::ThreadSafeFunction eventFn =
      Hold(CreateJsCallback(env, info[1], "macos-device-monitor-event"));
  if (info.Length() >= 3 && info[2].IsFunction()) {
    errorFn = Hold(CreateJsCallback(env, info[2], "macos-device-monitor-error"));
  }
  return std::make_unique<MacDeviceMonitor>(
      [eventFn](std::string event) { QueueMessage(eventFn, std::move(event)); }, CurrentPlatform());
}

}  // namespace mac
