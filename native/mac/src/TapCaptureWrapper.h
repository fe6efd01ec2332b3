// The JavaScript frame shared by Capture and MicrophoneCapture: a capture engine whose data,
// format and error callbacks are thread-safe functions.
#pragma once

#include <napi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "CaptureOptions.h"
#include "Delivery.h"
#include "EngineObjectWrap.h"
#include "JsCallbacks.h"
#include "OptionsReader.h"
#include "platform/Platform.h"

namespace mac {

// Self names the class and its resources: kClassName and kDataResource, kFormatResource,
// kErrorResource.
template <typename Self, typename Engine>
class TapCaptureWrapper : public EngineObjectWrap<Self, Engine> {
 public:
  using EngineObjectWrap<Self, Engine>::EngineObjectWrap;

  static constexpr std::size_t kMinArguments = 4;
  static constexpr const char* kArgumentsError = "Expected options and three callbacks";

  static CaptureOptions ReadOptions(const Napi::Value& options) {
    return ReadCaptureOptions(options);
  }

  std::unique_ptr<Engine> MakeEngine(Napi::Env env, const Napi::CallbackInfo& info,
                                     Napi::ThreadSafeFunction& errorFn) {
    // Node serves pending thread-safe functions in the order they were created, so the format
    // function comes first: a format queued just before the first data then also arrives first.
    Napi::ThreadSafeFunction formatFn =
        this->Hold(CreateJsCallback(env, info[2], Self::kFormatResource));
    Napi::ThreadSafeFunction dataFn =
        this->Hold(CreateJsCallback(env, info[1], Self::kDataResource));
    errorFn = this->Hold(CreateJsCallback(env, info[3], Self::kErrorResource));
    return std::make_unique<Engine>(
        CaptureSink{[formatFn](double sampleRate, std::uint32_t channels) {
                      QueueFormat(formatFn, sampleRate, channels);
                    },
                    [dataFn](PcmBlock samples, std::uint64_t sourceTimestampMs) {
                      QueueSamples(dataFn, std::move(samples), sourceTimestampMs);
                    }},
        CurrentPlatform());
  }
};

}  // namespace mac
