// Hands payloads from any thread to JavaScript callbacks through thread-safe functions.
// Each call owns its payload; a call the function refuses (closing) is dropped.
#include "Delivery.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "JsCallbacks.h"

namespace mac {

void QueueMessage(const Napi::ThreadSafeFunction& fn, std::string message) {
  QueueJsCall(fn, [message = std::move(message)](Napi::Env env) {
    return std::vector<napi_value>{Napi::String::New(env, message)};
  });
}

void QueueFormat(const Napi::ThreadSafeFunction& fn, double sampleRate, std::uint32_t channels) {
  QueueJsCall(fn, [sampleRate, channels](Napi::Env env) {
    Napi::Object format = Napi::Object::New(env);
    format.Set("sampleRate", Napi::Number::New(env, sampleRate));
    format.Set("channels", Napi::Number::New(env, channels));
    format.Set("bitsPerSample", Napi::Number::New(env, 16));
    return std::vector<napi_value>{format};
  });
}

void QueueSamples(const Napi::ThreadSafeFunction& fn, PcmBlock samples,
                  std::uint64_t sourceTimestampMs) {
  QueueJsCall(fn, [samples = std::move(samples), sourceTimestampMs](Napi::Env env) mutable {
    const std::size_t count = samples.count;
    // The Buffer's finalizer frees the samples; until the Buffer exists the block still owns them.
    auto buffer = Napi::Buffer<std::int16_t>::NewOrCopy(
        env, samples.samples.get(), count, [](Napi::Env, std::int16_t* data) { delete[] data; });
    static_cast<void>(samples.samples.release());
    std::vector<napi_value> args{buffer};
    if (sourceTimestampMs != 0) {
      Napi::Object timing = Napi::Object::New(env);
      timing.Set("sourceTimestampMs",
                 Napi::Number::New(env, static_cast<double>(sourceTimestampMs)));
      args.push_back(timing);
    }
    return args;
  });
}

}  // namespace mac
