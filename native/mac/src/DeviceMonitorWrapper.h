// The JavaScript class DeviceMonitor: start/stop/isRunning over a MacDeviceMonitor, with an
// event callback and an optional error callback.
#pragma once

#include <napi.h>

#include <cstddef>
#include <memory>
#include <string>

#include "EngineObjectWrap.h"
#include "MacDeviceMonitor.h"

namespace mac {

class DeviceMonitorWrapper final : public EngineObjectWrap<DeviceMonitorWrapper, MacDeviceMonitor> {
 public:
  using EngineObjectWrap::EngineObjectWrap;

  static constexpr const char* kClassName = "DeviceMonitor";
  static constexpr std::size_t kMinArguments = 2;
  static constexpr const char* kArgumentsError = "Expected options and event callback";

  static std::string ReadOptions(const Napi::Value& options);
  // errorFn stays empty when start was given no error callback.
  std::unique_ptr<MacDeviceMonitor> MakeEngine(Napi::Env env, const Napi::CallbackInfo& info,
                                               Napi::ThreadSafeFunction& errorFn);
};

}  // namespace mac
