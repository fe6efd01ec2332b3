// The test-only control object, exported as fakePlatform by the fake build: scripts the fake
// system's answers, delivers buffers, changes default devices and reports what happened.
#include <napi.h>

#include "platform/PlatformExports.h"
#include "platform/fake/FakePlatform.h"

namespace mac::fake {
namespace {

// Turns plain JavaScript objects into calls on the one FakePlatform instance, and its counters
// back into an object. A test sets answers with configure, lets the addon create engines and
// listeners, pushes sound or device changes at them with deliver and the two change functions,
// then reads state. The script, devices and counters live in the platform, so they carry over from
// one test to the next until reset is called.
AudioFormat ReadFormat(const Napi::Object& format) {
  return {format.Get("sampleRate").ToNumber().DoubleValue(),
          format.Get("channels").ToNumber().Uint32Value()};
}

// An empty string stays a present value here; only null and undefined count as absent.
std::optional<std::string> ReadOptionalString(const Napi::Value& value) {
  if (value.IsNull() || value.IsUndefined()) {
    return std::nullopt;
  }
  return value.ToString().Utf8Value();
}

// Only the exact text "input" selects the input node; a missing node converts to "undefined" and
// so means output.
AudioNodeKind ReadNode(const Napi::Object& options) {
  return options.Get("node").ToString().Utf8Value() == "input" ? AudioNodeKind::Input
                                                               : AudioNodeKind::Output;
}

// Reads each property that is present; the rest of the script stays as it was.
void Configure(const Napi::CallbackInfo& info) {
  const Napi::Object options = info[0].As<Napi::Object>();
  // The script is changed in place, and its fields are read at different moments. An engine copies
  // its formats and start result when it is created, so those must be set earlier; the listener
  // status is read at each Add, and the permission answers at each request.
  FakeScript& script = FakePlatform::Instance().Script();
  auto has = [&](const char* name) { return options.Has(name); };
  auto number = [&](const char* name) { return options.Get(name).ToNumber(); };
  auto flag = [&](const char* name) { return options.Get(name).ToBoolean().Value(); };
  // The number is the enum's own value, for example 2 for Denied.
  if (has("authorization"))
    script.authorization = static_cast<AuthorizationStatus>(number("authorization").Uint32Value());
  if (has("promptGrants")) script.promptGrants = flag("promptGrants");
  if (has("engineCreation")) script.engineCreation = flag("engineCreation");
  if (has("outputFormat"))
    script.outputFormat = ReadFormat(options.Get("outputFormat").As<Napi::Object>());
  // Null gives later engines no input node, while leaving the key out keeps the format set before.
  if (has("inputFormat")) {
    const Napi::Value input = options.Get("inputFormat");
    script.inputFormat =
        input.IsNull() ? std::nullopt : std::optional(ReadFormat(input.As<Napi::Object>()));
  }
  if (has("startFails")) script.startFails = flag("startFails");
  // Null clears the text, so a failing start then reports no description.
  if (has("startError")) script.startError = ReadOptionalString(options.Get("startError"));
  if (has("listenerStatus")) script.listenerStatus = number("listenerStatus").Int32Value();
  if (has("screenCapturePreflight")) script.screenCapturePreflight = flag("screenCapturePreflight");
  if (has("screenCaptureRequest")) script.screenCaptureRequest = flag("screenCaptureRequest");
  if (has("processTapsSupported")) script.processTapsSupported = flag("processTapsSupported");
  if (has("processTapStatus")) script.processTapStatus = number("processTapStatus").Int32Value();
  if (has("processTapId")) script.processTapId = number("processTapId").Uint32Value();
  if (has("processTapFailure"))
    script.processTapFailure = options.Get("processTapFailure").ToString().Utf8Value();
}

void Reset(const Napi::CallbackInfo&) { FakePlatform::Instance().Reset(); }

// { node: "output" | "input", samples: number[][] (one array per channel), frames?, hostTime?,
// continuous? }
Napi::Value Deliver(const Napi::CallbackInfo& info) {
  const Napi::Object options = info[0].As<Napi::Object>();
  FakeBuffer buffer;
  const Napi::Array channels = options.Get("samples").As<Napi::Array>();
  for (std::uint32_t c = 0; c < channels.Length(); ++c) {
    const Napi::Array samples = channels.Get(c).As<Napi::Array>();
    // The channel is created at its full length, and the reference is used only until the next
    // emplace_back, which may move the vectors.
    std::vector<float>& channel = buffer.channels.emplace_back(samples.Length());
    for (std::uint32_t i = 0; i < samples.Length(); ++i) {
      channel[i] = samples.Get(i).ToNumber().FloatValue();
    }
  }
  // The first channel alone decides the frame count, and no channels at all means 0 frames.
  buffer.frames =
      buffer.channels.empty() ? 0 : static_cast<std::uint32_t>(buffer.channels.front().size());
  // Shorter channels are padded with zeros and longer ones cut: [[1, 2, 3], [4]] gives 3 frames,
  // with 4, 0, 0 in the second channel.
  for (std::vector<float>& channel : buffer.channels) {
    channel.resize(buffer.frames);  // every channel holds as many frames as the first
  }
  // An undefined time counts as none. The value arrives as a JavaScript number, so it is exact
  // only up to 2 to the power of 53.
  if (options.Has("hostTime") && !options.Get("hostTime").IsUndefined()) {
    buffer.hostTime = static_cast<std::uint64_t>(options.Get("hostTime").ToNumber().Int64Value());
  }
  const bool continuous =
      options.Has("continuous") && options.Get("continuous").ToBoolean().Value();
  // True means that at least one engine has a tap on the node and the buffer was queued for it.
  // The tap block may not have run yet when the test gets this answer.
  return Napi::Boolean::New(
      info.Env(), FakePlatform::Instance().Deliver(ReadNode(options), buffer, continuous));
}

// { flow: "render" | "capture", id: number | null (read fails), name: string | null
// (unreadable), port?, portType?, formFactor?, bus? (strings, empty when absent) }
template <DefaultDeviceChange change>
void ChangeDefaultDevice(const Napi::CallbackInfo& info) {
  // Function::New takes its callback as a template argument, so the kind of change is one too;
  // both exports share this body and differ only in what the listeners are told.
  const Napi::Object options = info[0].As<Napi::Object>();
  FakeDevice device;
  const Napi::Value id = options.Get("id");
  // Null makes the read of the default device fail, whereas 0 is a successful read that finds no
  // device.
  device.id = id.IsNull() ? std::nullopt : std::optional(id.ToNumber().Uint32Value());
  device.name = ReadOptionalString(options.Get("name"));
  // Absent and null both become an empty string, which is how DeviceRoute marks a field that the
  // system does not tell.
  auto text = [&](const char* name) {
    return ReadOptionalString(options.Get(name)).value_or(std::string());
  };
  device.activePortName = text("port");
  device.activePortType = text("portType");
  device.formFactor = text("formFactor");
  device.bus = text("bus");
  // Any flow other than "capture" changes the render device.
  FakePlatform::Instance().ChangeDefaultDevice(
      options.Get("flow").ToString().Utf8Value() != "capture", device, change);
}

Napi::Value State(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  FakePlatform& platform = FakePlatform::Instance();
  const FakeCounters& counters = platform.Counters();
  Napi::Object state = Napi::Object::New(env);
  state.Set("enginesCreated", counters.enginesCreated);
  // This and registeredListeners are worked out from the objects alive now, not from counters, so
  // reset does not bring them to 0.
  state.Set("liveEngines", platform.LiveEngines());
  state.Set("prompts", counters.prompts);
  state.Set("tapsInstalled", counters.tapsInstalled);
  // Null tells a test that no tap was installed since the start or the last reset.
  if (counters.lastTap) {
    Napi::Object tap = Napi::Object::New(env);
    tap.Set("node", counters.lastTap->node == AudioNodeKind::Input ? "input" : "output");
    tap.Set("frameCount", counters.lastTap->frameCount);
    tap.Set("sampleRate", counters.lastTap->format.sampleRate);
    tap.Set("channels", counters.lastTap->format.channelCount);
    state.Set("lastTap", tap);
  } else {
    state.Set("lastTap", env.Null());
  }
  state.Set("registeredListeners", platform.RegisteredListeners());
  state.Set("processTapsCreated", counters.processTapsCreated);
  state.Set("processTapsDestroyed", counters.processTapsDestroyed);
  state.Set("lastProcessTapName", counters.lastProcessTapName);
  return state;
}

}  // namespace
}  // namespace mac::fake

namespace mac {

// InitAll calls this last, so fakePlatform is set after the module's own exports. The functions
// keep no state of their own and reach the platform through Instance.
void AddPlatformExports(Napi::Env env, Napi::Object exports) {
  Napi::Object control = Napi::Object::New(env);
  control.Set("configure", Napi::Function::New<fake::Configure>(env, "configure"));
  control.Set("reset", Napi::Function::New<fake::Reset>(env, "reset"));
  control.Set("deliver", Napi::Function::New<fake::Deliver>(env, "deliver"));
  // Another device becomes the default, or the default device changes (its port, its properties).
  control.Set("changeDefaultDevice",
              Napi::Function::New<fake::ChangeDefaultDevice<DefaultDeviceChange::Device>>(
                  env, "changeDefaultDevice"));
  control.Set("changeDeviceProperties",
              Napi::Function::New<fake::ChangeDefaultDevice<DefaultDeviceChange::DeviceProperties>>(
                  env, "changeDeviceProperties"));
  control.Set("state", Napi::Function::New<fake::State>(env, "state"));
  exports.Set("fakePlatform", control);
}

}  // namespace mac
