// AudioProcessingModule for JavaScript: reads the constructor options, checks that each Buffer
// holds one frame, and hands frames to one ApmEngine on the JavaScript thread.
#include "ApmNodeAddon.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "ApmEngine.h"

namespace {

constexpr int32_t kDefaultSampleRateHz = 48000;
constexpr int32_t kDefaultChannels = 1;
constexpr int32_t kDefaultStreamDelayMs = 0;

// The engine reports with standard exceptions; they reach JavaScript as an Error carrying the
// engine's text instead of unwinding into the host.
template <typename EngineCall>
decltype(auto) ForwardEngineErrors(Napi::Env env, EngineCall&& call) {
  try {
    return call();
  } catch (const std::exception& error) {
    throw Napi::Error::New(env, error.what());
  }
}

// A present option (own or inherited) is coerced like JavaScript's ToNumber, then to int32.
int32_t ReadInt32Option(const Napi::Object& options, const char* name, int32_t fallback) {
  if (!options.Has(name)) {
    return fallback;
  }
  return options.Get(name).ToNumber().Int32Value();
}

// Node-API takes any typed array or DataView for a Buffer; only a Buffer (a Uint8Array that
// inherits from Buffer.prototype) is a frame of bytes.
bool IsNodeBuffer(Napi::Env env, const Napi::Value& value) {
  if (!value.IsTypedArray() || value.As<Napi::TypedArray>().TypedArrayType() != napi_uint8_array) {
    return false;
  }
  const Napi::Object bufferPrototype = Napi::Buffer<uint8_t>::New(env, 0).GetPrototype();
  for (Napi::Value prototype = value.As<Napi::Object>().GetPrototype(); prototype.IsObject();
       prototype = prototype.As<Napi::Object>().GetPrototype()) {
    if (prototype.StrictEquals(bufferPrototype)) {
      return true;
    }
  }
  return false;
}

mossgate::ApmConfig ReadApmConfig(const Napi::CallbackInfo& info) {
  mossgate::ApmConfig config{kDefaultSampleRateHz, kDefaultChannels, kDefaultStreamDelayMs};
  if (info.Length() == 0 || !info[0].IsObject()) {
    return config;
  }
  const Napi::Object options = info[0].As<Napi::Object>();
  config.sampleRateHz = ReadInt32Option(options, "sampleRate", kDefaultSampleRateHz);
  config.numChannels = ReadInt32Option(options, "channels", kDefaultChannels);
  config.streamDelayMs = ReadInt32Option(options, "streamDelayMs", kDefaultStreamDelayMs);
  return config;
}

class AudioProcessingModuleWrapper : public Napi::ObjectWrap<AudioProcessingModuleWrapper> {
 public:
  explicit AudioProcessingModuleWrapper(const Napi::CallbackInfo& info)
      : Napi::ObjectWrap<AudioProcessingModuleWrapper>(info),
        engine(ForwardEngineErrors(info.Env(), [config = ReadApmConfig(info)] {
          return mossgate::ApmEngine(config);
        })) {}

  Napi::Value ProcessReverseStream(const Napi::CallbackInfo& info) {
    const std::vector<int16_t> frame = ReadFrame(info, "processReverseStream");
    if (info.Env().IsExceptionPending()) {
      return info.Env().Undefined();
    }
    ForwardEngineErrors(info.Env(),
                        [&] { engine.ProcessReverseStream(frame.data(), frame.size()); });
    return info.Env().Undefined();
  }

  Napi::Value ProcessCaptureStream(const Napi::CallbackInfo& info) {
    const std::vector<int16_t> frame = ReadFrame(info, "processCaptureStream");
    if (info.Env().IsExceptionPending()) {
      return info.Env().Undefined();
    }
    const std::vector<int16_t> cleaned = ForwardEngineErrors(
        info.Env(), [&] { return engine.ProcessCaptureStream(frame.data(), frame.size()); });
    return Napi::Buffer<uint8_t>::Copy(info.Env(), reinterpret_cast<const uint8_t*>(cleaned.data()),
                                       engine.BytesPerFrame());
  }

  Napi::Value SetStreamDelayMs(const Napi::CallbackInfo& info) {
    if (info.Length() == 0 || !info[0].IsNumber()) {
      Napi::TypeError::New(info.Env(), "Expected streamDelayMs:number").ThrowAsJavaScriptException();
      return info.Env().Undefined();
    }
    const int32_t delayMs = info[0].As<Napi::Number>().Int32Value();
    ForwardEngineErrors(info.Env(), [&] { engine.SetStreamDelayMs(delayMs); });
    return info.Env().Undefined();
  }

  // Also serves dispose: the engine starts afresh and the object stays usable.
  Napi::Value Reset(const Napi::CallbackInfo& info) {
    ForwardEngineErrors(info.Env(), [&] { engine.Reset(); });
    return info.Env().Undefined();
  }

 private:
  // Leaves a TypeError or RangeError pending and returns no samples when the argument is not
  // exactly one frame.
  std::vector<int16_t> ReadFrame(const Napi::CallbackInfo& info, const char* methodName) const {
    if (info.Length() == 0 || !IsNodeBuffer(info.Env(), info[0])) {
      Napi::TypeError::New(info.Env(), std::string(methodName) + " expects a Buffer")
          .ThrowAsJavaScriptException();
      return {};
    }
    const auto bytes = info[0].As<Napi::Buffer<uint8_t>>();
    const size_t byteLength = bytes.ByteLength();
    if (byteLength != engine.BytesPerFrame()) {
      Napi::RangeError::New(info.Env(), std::string(methodName) + " expected " +
                                            std::to_string(engine.BytesPerFrame()) +
                                            " bytes but received " + std::to_string(byteLength))
          .ThrowAsJavaScriptException();
      return {};
    }
    // Copied bytewise: a Buffer slice may start at an odd address.
    std::vector<int16_t> samples(engine.SamplesPerFrame());
    std::copy_n(bytes.Data(), byteLength, reinterpret_cast<uint8_t*>(samples.data()));
    return samples;
  }

  mossgate::ApmEngine engine;
};

}  // namespace

Napi::Object InitApmModule(Napi::Env env, Napi::Object exports) {
  using Wrapper = AudioProcessingModuleWrapper;
  Napi::Function constructorFunction = Wrapper::DefineClass(
      env, "AudioProcessingModule",
      {Wrapper::InstanceMethod<&Wrapper::ProcessReverseStream>("processReverseStream"),
       Wrapper::InstanceMethod<&Wrapper::ProcessCaptureStream>("processCaptureStream"),
       Wrapper::InstanceMethod<&Wrapper::SetStreamDelayMs>("setStreamDelayMs"),
       Wrapper::InstanceMethod<&Wrapper::Reset>("reset"),
       Wrapper::InstanceMethod<&Wrapper::Reset>("dispose")});
  exports.Set("AudioProcessingModule", constructorFunction);
  return exports;
}
