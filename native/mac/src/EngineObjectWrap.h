// The JavaScript frame shared by Capture, MicrophoneCapture and DeviceMonitor: start, stop and
// isRunning over an engine, the thread-safe functions it reports through, and their teardown.
#pragma once

#include <napi.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Delivery.h"
#include "JsCallbacks.h"

namespace mac {

// Self names the class (kClassName), the arguments start needs (kMinArguments, kArgumentsError),
// reads start's first argument (static ReadOptions) and makes the engine with
// MakeEngine(env, info, errorFn): each callback it creates goes through Hold, and errorFn, when
// set, receives a start error.
template <typename Self, typename Engine>
class EngineObjectWrap : public Napi::ObjectWrap<Self> {
 public:
  static void Init(Napi::Env env, Napi::Object exports) {
    using Wrap = Napi::ObjectWrap<Self>;
    Napi::Function constructorFunction =
        Wrap::DefineClass(env, Self::kClassName,
                          {Wrap::InstanceMethod("start", &EngineObjectWrap::Start),
                           Wrap::InstanceMethod("stop", &EngineObjectWrap::Stop),
                           Wrap::InstanceMethod("isRunning", &EngineObjectWrap::IsRunning)});
    exports.Set(Self::kClassName, constructorFunction);
  }

  explicit EngineObjectWrap(const Napi::CallbackInfo& info)
      : Napi::ObjectWrap<Self>(info), teardownHook([this] { StopRunning(); }) {}

  ~EngineObjectWrap() override {
    // A running object that is collected is stopped first, so no engine outlives its callbacks.
    if (running) {
      StopRunning();
    }
  }

  EngineObjectWrap(const EngineObjectWrap&) = delete;
  EngineObjectWrap& operator=(const EngineObjectWrap&) = delete;

 protected:
  // Keeps a callback until the object stops or its start fails.
  Napi::ThreadSafeFunction Hold(Napi::ThreadSafeFunction fn) {
    callbacks.push_back(fn);
    return fn;
  }

 private:
  Napi::Value Start(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (info.Length() < Self::kMinArguments) {
      throw Napi::TypeError::New(env, Self::kArgumentsError);
    }
    if (running) {
      return Napi::Boolean::New(env, true);
    }
    const auto options = Self::ReadOptions(info[0]);
    if (running) {
      return Napi::Boolean::New(env, true);  // an option getter started this object meanwhile
    }
    Napi::ThreadSafeFunction errorFn;
    try {
      engine = static_cast<Self*>(this)->MakeEngine(env, info, errorFn);
    } catch (...) {
      ReleaseCallbacks();
      throw;
    }
    std::string error;
    if (!engine->Start(options, error)) {
      if (HoldsCallback(errorFn)) {
        QueueMessage(errorFn, std::move(error));
      }
      engine.reset();
      ReleaseCallbacks();
      return Napi::Boolean::New(env, false);
    }
    running = true;
    teardownHook.Arm(env);
    return Napi::Boolean::New(env, true);
  }

  void Stop(const Napi::CallbackInfo&) {
    if (running) {
      StopRunning();
    }
  }

  Napi::Value IsRunning(const Napi::CallbackInfo& info) {
    return Napi::Boolean::New(info.Env(), running);
  }

  void ReleaseCallbacks() {
    for (Napi::ThreadSafeFunction& fn : callbacks) {
      ReleaseJsCallback(fn);
    }
    callbacks.clear();
  }

  void StopRunning() {
    teardownHook.Disarm();
    if (engine && engine->IsRunning()) {
      engine->Stop();
    }
    engine.reset();
    ReleaseCallbacks();
    running = false;
  }

  std::unique_ptr<Engine> engine;
  std::vector<Napi::ThreadSafeFunction> callbacks;
  bool running = false;
  EnvTeardownHook teardownHook;
};

}  // namespace mac
