// Reads the start options of the three classes from JavaScript values.
#include "OptionsReader.h"

namespace mac {
namespace {

// Leaves the field's initial value alone when the property is absent. A present one is coerced
// first, so "2" reads as 2, while undefined turns into NaN and reads as 0 instead of keeping the
// default.
void ReadUint32(const Napi::Object& options, const char* name, std::uint32_t& field) {
  if (options.Has(name)) {
    field = options.Get(name).ToNumber().Uint32Value();
  }
}

}  // namespace

CaptureOptions ReadCaptureOptions(const Napi::Value& value) {
  CaptureOptions options;
  if (!value.IsObject()) {
    return options;
  }
  const Napi::Object object = value.As<Napi::Object>();
  ReadUint32(object, "bufferMillis", options.bufferMillis);
  ReadUint32(object, "channels", options.channels);
  if (object.Has("deviceId")) {
    options.deviceId = object.Get("deviceId").ToString().Utf8Value();
  }
  return options;
}

std::string ReadMonitorFlow(const Napi::Value& value) {
  if (value.IsObject()) {
    const Napi::Object object = value.As<Napi::Object>();
    if (object.Has("flow")) {
      // A flow that is present but undefined comes back as the text "undefined", not as "render".
      return object.Get("flow").ToString().Utf8Value();
    }
  }
  return "render";
}

}  // namespace mac
