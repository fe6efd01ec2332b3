// The JavaScript frame shared by Capture and MicrophoneCapture: start/stop/isRunning over a
// capture engine, with its data, format and error callbacks as thread-safe functions.
#pragma once

#include <napi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Delivery.h"
#include "JsCallbacks.h"
#include "OptionsReader.h"
#include "platform/Platform.h"

namespace mac {

// Self names the class and its resources: kClassName and kDataResource, kFormatResource,
// kErrorResource.
template <typename Self, typename Engine>
class TapCaptureWrapper : public Napi::ObjectWrap<Self> {
 public:
  static void Init(Napi::Env env, Napi::Object exports) {
    Napi::Function constructorFunction = Napi::ObjectWrap<Self>::DefineClass(
        env, Self::kClassName,
        {Napi::ObjectWrap<Self>::InstanceMethod("start", &TapCaptureWrapper::Start),
         Napi::ObjectWrap<Self>::InstanceMethod("stop", &TapCaptureWrapper::Stop),
         Napi::ObjectWrap<Self>::InstanceMethod("isRunning", &TapCaptureWrapper::IsRunning)});
    exports.Set(Self::kClassName, constructorFunction);
  }

  explicit TapCaptureWrapper(const Napi::CallbackInfo& info)
      : Napi::ObjectWrap<Self>(info), teardownHook([this] { StopRunning(); }) {}

  ~TapCaptureWrapper() override {
    // A running object that is collected is stopped first, so no tap outlives its callbacks.
    if (running) {
      StopRunning();
    }
  }

  TapCaptureWrapper(const TapCaptureWrapper&) = delete;
  TapCaptureWrapper& operator=(const TapCaptureWrapper&) = delete;

 private:
  Napi::Value Start(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (info.Length() < 4) {
      throw Napi::TypeError::New(env, "Expected options and three callbacks");
    }
    if (running) {
      return Napi::Boolean::New(env, true);
    }
    const CaptureOptions options = ReadCaptureOptions(info[0]);
    if (running) {
      return Napi::Boolean::New(env, true);  // an option getter started this object meanwhile
    }
    CreateCallbacks(env, info);
    capture = std::make_unique<Engine>(
        CaptureSink{
            [fn = formatFn](double sampleRate, std::uint32_t channels) {
              QueueFormat(fn, sampleRate, channels);
            },
            [fn = dataFn](std::vector<std::int16_t> samples, std::uint64_t sourceTimestampMs) {
              QueueSamples(fn, std::move(samples), sourceTimestampMs);
            }},
        CurrentPlatform());
    std::string error;
    if (!capture->Start(options, error)) {
      QueueMessage(errorFn, std::move(error));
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

  void CreateCallbacks(Napi::Env env, const Napi::CallbackInfo& info) {
    try {
      // Node serves pending thread-safe functions in the order they were created, so the format
      // function comes first: a format queued just before the first data then also arrives first.
      formatFn = CreateJsCallback(env, info[2], Self::kFormatResource);
      dataFn = CreateJsCallback(env, info[1], Self::kDataResource);
      errorFn = CreateJsCallback(env, info[3], Self::kErrorResource);
    } catch (...) {
      ReleaseCallbacks();
      throw;
    }
  }

  void ReleaseCallbacks() {
    ReleaseJsCallback(dataFn);
    ReleaseJsCallback(formatFn);
    ReleaseJsCallback(errorFn);
  }

  void StopRunning() {
    teardownHook.Disarm();
    if (capture && capture->IsRunning()) {
      capture->Stop();
    }
    capture.reset();
    ReleaseCallbacks();
    running = false;
  }

  std::unique_ptr<Engine> capture;
  Napi::ThreadSafeFunction dataFn;
  Napi::ThreadSafeFunction formatFn;
  Napi::ThreadSafeFunction errorFn;
  bool running = false;
  EnvTeardownHook teardownHook;
};

}  // namespace mac
