// AudioProcessingModule for JavaScript: reads the constructor options, checks that each Buffer
// holds one frame, and hands frames to one ApmEngine on the JavaScript thread.
#include "ApmNodeAddon.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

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

// The far end's format options: read like the others, but absent means "as the near end".
std::optional<int32_t> ReadOptionalInt32Option(const Napi::Object& options, const char* name) {
  if (!options.Has(name)) {
    return std::nullopt;
  }
  return options.Get(name).ToNumber().Int32Value();
}

// One frame argument's bytes, wherever they lie: read, never written.
struct FrameBytes {
  const void* data;
  size_t length;
};

mossgate::ApmConfig ReadApmConfig(const Napi::CallbackInfo& info) {
  mossgate::ApmConfig config{kDefaultSampleRateHz, kDefaultChannels, kDefaultStreamDelayMs};
  if (info.Length() == 0 || !info[0].IsObject()) {
    return config;
  }
  const Napi::Object options = info[0].As<Napi::Object>();
  config.sampleRateHz = ReadInt32Option(options, "sampleRate", kDefaultSampleRateHz);
  config.numChannels = ReadInt32Option(options, "channels", kDefaultChannels);
  config.streamDelayMs = ReadInt32Option(options, "streamDelayMs", kDefaultStreamDelayMs);
  config.reverseSampleRateHz = ReadOptionalInt32Option(options, "reverseSampleRate");
  config.reverseNumChannels = ReadOptionalInt32Option(options, "reverseChannels");
  return config;
}

class AudioProcessingModuleWrapper : public Napi::ObjectWrap<AudioProcessingModuleWrapper> {
 public:
  explicit AudioProcessingModuleWrapper(const Napi::CallbackInfo& info)
      : Napi::ObjectWrap<AudioProcessingModuleWrapper>(info),
        engine(ForwardEngineErrors(
            info.Env(), [config = ReadApmConfig(info)] { return mossgate::ApmEngine(config); })) {}

  // The caller's bytes are copied once, into the engine's far-end frame.
  Napi::Value ProcessReverseStream(const Napi::CallbackInfo& info) {
    const std::optional<FrameBytes> frame =
        ReadFrame(info, "processReverseStream", engine.ReverseBytesPerFrame());
    if (!frame) {
      return info.Env().Undefined();
    }
    ForwardEngineErrors(info.Env(),
                        [&] { engine.ProcessReverseStreamBytes(frame->data, frame->length); });
    return info.Env().Undefined();
  }

  // The caller's bytes are copied once, into the new Buffer that the engine then cleans in place
  // and that is returned.
  Napi::Value ProcessCaptureStream(const Napi::CallbackInfo& info) {
    const std::optional<FrameBytes> frame =
        ReadFrame(info, "processCaptureStream", engine.BytesPerFrame());
    if (!frame) {
      return info.Env().Undefined();
    }
    // A new Buffer owns memory aligned for any type, unlike a slice, so it holds int16 samples.
    Napi::Buffer<uint8_t> cleaned = Napi::Buffer<uint8_t>::Copy(
        info.Env(), static_cast<const uint8_t*>(frame->data), frame->length);
    ForwardEngineErrors(info.Env(), [&] {
      engine.ProcessCaptureStreamInPlace(static_cast<int16_t*>(static_cast<void*>(cleaned.Data())),
                                         engine.SamplesPerFrame());
    });
    return cleaned;
  }

  Napi::Value SetStreamDelayMs(const Napi::CallbackInfo& info) {
    if (info.Length() == 0 || !info[0].IsNumber()) {
      Napi::TypeError::New(info.Env(), "Expected streamDelayMs:number")
          .ThrowAsJavaScriptException();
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
  // Leaves a TypeError or RangeError pending and returns nothing when the argument is not
  // exactly one frame. Whatever passes Node-API's buffer test is taken as bytes: a Buffer, any
  // typed array (an Int16Array of samples) or a DataView, its byte length counted.
  static std::optional<FrameBytes> ReadFrame(const Napi::CallbackInfo& info, const char* methodName,
                                             size_t frameBytes) {
    if (info.Length() == 0 || !info[0].IsBuffer()) {
      Napi::TypeError::New(info.Env(), std::string(methodName) + " expects a Buffer")
          .ThrowAsJavaScriptException();
      return std::nullopt;
    }
    void* data = nullptr;
    size_t byteLength = 0;
    if (napi_get_buffer_info(info.Env(), info[0], &data, &byteLength) != napi_ok) {
      throw Napi::Error::New(info.Env());
    }
    if (byteLength != frameBytes) {
      Napi::RangeError::New(info.Env(), std::string(methodName) + " expected " +
                                            std::to_string(frameBytes) + " bytes but received " +
                                            std::to_string(byteLength))
          .ThrowAsJavaScriptException();
      return std::nullopt;
    }
    return FrameBytes{data, byteLength};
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
