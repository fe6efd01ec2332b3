// The JavaScript class DeviceMonitor: start/stop/isRunning over a MacDeviceMonitor, with an
// event callback and an optional error callback.
#include "DeviceMonitorWrapper.h"

#include <string>
#include <utility>

#include "Delivery.h"
#include "OptionsReader.h"

namespace mac {

// Exposes a native device monitor to JavaScript: start creates the thread-safe callbacks and then
// the engine that reports through them, and StopRunning takes both down. The running flag is set
// only once the engine has started. JavaScript's stop, the destructor and the environment teardown
// hook all end in StopRunning.
void DeviceMonitorWrapper::Init(Napi::Env env, Napi::Object exports) {
  Napi::Function constructorFunction =
      DefineClass(env, "DeviceMonitor",
                  {InstanceMethod<&DeviceMonitorWrapper::Start>("start"),
                   InstanceMethod<&DeviceMonitorWrapper::Stop>("stop"),
                   InstanceMethod<&DeviceMonitorWrapper::IsRunning>("isRunning")});
  exports.Set("DeviceMonitor", constructorFunction);
}

DeviceMonitorWrapper::DeviceMonitorWrapper(const Napi::CallbackInfo& info)
    : ObjectWrap(info), teardownHook([this] { StopRunning(); }) {}

DeviceMonitorWrapper::~DeviceMonitorWrapper() {
  // A running monitor that is collected is stopped first, so no listener outlives its callbacks.
  if (running) {
    StopRunning();
  }
}

Napi::Value DeviceMonitorWrapper::Start(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 2) {
    throw Napi::TypeError::New(env, "Expected options and event callback");
  }
  if (running) {
    return Napi::Boolean::New(env, true);
  }
  // Read before any callback exists, so a throw from here leaves nothing to release.
  const std::string flow = ReadMonitorFlow(info[0]);
  if (running) {
    return Napi::Boolean::New(env, true);  // an option getter started this object meanwhile
  }
  eventFn = CreateJsCallback(env, info[1], "macos-device-monitor-event");
  if (info.Length() >= 3 && info[2].IsFunction()) {
    // eventFn already exists and running is still false, so neither stop nor the destructor would
    // release it if this creation throws.
    try {
      errorFn = CreateJsCallback(env, info[2], "macos-device-monitor-error");
    } catch (...) {
      ReleaseCallbacks();
      throw;
    }
  }
  monitor = std::make_unique<MacDeviceMonitor>(
      [fn = eventFn](std::string event) { QueueMessage(fn, std::move(event)); }, CurrentPlatform());
  std::string error;
  if (!monitor->Start(flow, error)) {
    // Queued before the release below, because a released function still delivers the calls it
    // already holds.
    if (HoldsCallback(errorFn)) {
      QueueMessage(errorFn, std::move(error));
    }
    ReleaseCallbacks();
    return Napi::Boolean::New(env, false);
  }
  running = true;
  teardownHook.Arm(env);
  return Napi::Boolean::New(env, true);
}

void DeviceMonitorWrapper::Stop(const Napi::CallbackInfo&) {
  if (running) {
    StopRunning();
  }
}

Napi::Value DeviceMonitorWrapper::IsRunning(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), running);
}

// errorFn may be empty when start got no error callback; releasing an empty handle does nothing.
void DeviceMonitorWrapper::ReleaseCallbacks() {
  ReleaseJsCallback(eventFn);
  ReleaseJsCallback(errorFn);
}

// The engine stops before the callbacks are released, since its Stop waits for an event under way
// that may still be using eventFn. When the teardown hook is the caller, it has already cleared
// its environment, so Disarm does nothing.
void DeviceMonitorWrapper::StopRunning() {
  teardownHook.Disarm();
  if (monitor && monitor->IsRunning()) {
    monitor->Stop();
  }
  monitor.reset();
  ReleaseCallbacks();
  running = false;
}

}  // namespace mac
