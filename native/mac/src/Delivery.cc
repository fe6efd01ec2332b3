// Hands payloads from any thread to JavaScript callbacks through thread-safe functions.
// Each call owns a copy of its payload; a call the function refuses (closing) is dropped.
#include "Delivery.h"

#include <memory>
#include <utility>

namespace mac {
namespace {

// buildArgs runs on the JavaScript thread and returns the callback's positional arguments.
template <typename BuildArgs>
void Queue(const Napi::ThreadSafeFunction& fn, BuildArgs buildArgs) {
  // The payload rides in a shared_ptr so that copies of the closure never copy samples.
  auto closure = [build = std::make_shared<BuildArgs>(std::move(buildArgs))](Napi::Env env,
                                                                            Napi::Function callback) {
    try {
      const std::vector<napi_value> args = (*build)(env);
      callback.Call(args);
    } catch (const Napi::Error& error) {
      // Rethrown here rather than above us so that the closure is still freed.
      error.ThrowAsJavaScriptException();
    }
  };
  // A refused call frees the closure unused; nothing is retried or reported.
  static_cast<void>(fn.BlockingCall(closure));
}

}  // namespace

void QueueMessage(const Napi::ThreadSafeFunction& fn, std::string message) {
  Queue(fn, [message = std::move(message)](Napi::Env env) {
    return std::vector<napi_value>{Napi::String::New(env, message)};
  });
}

void QueueFormat(const Napi::ThreadSafeFunction& fn, double sampleRate, std::uint32_t channels) {
  Queue(fn, [sampleRate, channels](Napi::Env env) {
    Napi::Object format = Napi::Object::New(env);
    format.Set("sampleRate", Napi::Number::New(env, sampleRate));
    format.Set("channels", Napi::Number::New(env, channels));
    format.Set("bitsPerSample", Napi::Number::New(env, 16));
    return std::vector<napi_value>{format};
  });
}

void QueueSamples(const Napi::ThreadSafeFunction& fn, std::vector<std::int16_t> samples,
                  std::uint64_t sourceTimestampMs) {
  Queue(fn, [samples = std::move(samples), sourceTimestampMs](Napi::Env env) {
    std::vector<napi_value> args{Napi::Buffer<std::uint8_t>::Copy(
        env, reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * sizeof(std::int16_t))};
    if (sourceTimestampMs != 0) {
      Napi::Object timing = Napi::Object::New(env);
      timing.Set("sourceTimestampMs", Napi::Number::New(env, static_cast<double>(sourceTimestampMs)));
      args.push_back(timing);
    }
    return args;
  });
}

}  // namespace mac
