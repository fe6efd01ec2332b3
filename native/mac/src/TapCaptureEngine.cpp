// The engine shared by system and microphone capture: permission, audio engine, one tap on a
// node, conversion of each tapped buffer to PCM and its delivery with a once-per-start format.
#include "TapCaptureEngine.h"

#include <exception>
#include <utility>

#include "TapBufferConversion.h"
#include "TapRules.h"

namespace mac {

TapCaptureEngine::TapCaptureEngine(const TapCaptureKind& captureKind, CaptureSink captureSink,
                                   Platform& backend)
    : kind(captureKind), sink(std::move(captureSink)), platform(backend) {}

TapCaptureEngine::~TapCaptureEngine() {
  if (running) {
    Stop();
  }
}

bool TapCaptureEngine::Start(const CaptureOptions& options, std::string& error) {
  if (running) {
    return true;
  }
  try {
    return StartEngine(options, error);
  } catch (const std::exception& failure) {
    // A platform failure of any kind becomes a start error; the engine's destructor removes its
    // tap.
    engine.reset();
    error = failure.what();
    return false;
  }
}

bool TapCaptureEngine::StartEngine(const CaptureOptions& options, std::string& error) {
  if (!HasMicrophoneAccess()) {
    error = kind.permissionError;
    return false;
  }
  engine = platform.CreateAudioEngine();
  if (!engine) {
    error = "Failed to create AVAudioEngine";
    return false;
  }
  const std::optional<AudioFormat> nodeFormat = TappedNodeFormat();
  if (!nodeFormat) {
    error = "Failed to access AVAudioInputNode";
    engine.reset();
    return false;
  }
  auto context = std::make_shared<TapContext>();
  context->engineObject = this;
  context->sampleRate = nodeFormat->sampleRate;
  context->channels = TapChannelCount(nodeFormat->channelCount, options.channels);
  const std::uint32_t frameCount =
      TapFrameCount(context->sampleRate, options.bufferMillis, kind.fallbackFrameCount);

  engine->InstallTap(kind.node, frameCount, AudioFormat{context->sampleRate, context->channels},
                     [context](const AudioBuffer& buffer, std::optional<std::uint64_t> hostTime) {
                       context->engineObject->HandleTapBuffer(*context, buffer, hostTime);
                     });
  engine->Prepare();
  EngineStartResult started = engine->Start();
  if (!started.started) {
    error = started.errorDescription.value_or("Failed to start AVAudioEngine");
    engine->RemoveTap(kind.node);
    engine.reset();
    return false;
  }
  running = true;
  return true;
}

void TapCaptureEngine::Stop() {
  if (engine) {
    engine->RemoveTap(kind.node);
    engine->Stop();
    engine.reset();
  }
  running = false;
}

bool TapCaptureEngine::HasMicrophoneAccess() {
  MicrophoneAuthorization& microphone = platform.Microphone();
  switch (microphone.Status()) {
    case AuthorizationStatus::Restricted:
    case AuthorizationStatus::Denied:
      return false;
    case AuthorizationStatus::NotDetermined:
      return microphone.RequestAccess();
    case AuthorizationStatus::Authorized:
      return true;
  }
  return true;
}

std::optional<AudioFormat> TapCaptureEngine::TappedNodeFormat() {
  if (kind.node == AudioNodeKind::Output) {
    return engine->OutputFormat();
  }
  return engine->InputFormat();
}

void TapCaptureEngine::HandleTapBuffer(TapContext& context, const AudioBuffer& buffer,
                                       std::optional<std::uint64_t> hostTime) {
  // Runs on the audio engine's thread: nothing may escape into the platform's code.
  try {
    if (!context.formatSent) {
      context.formatSent = true;
      sink.format(context.sampleRate, context.channels);
    }
    if (buffer.frameLength == 0) {
      return;
    }
    sink.samples(ConvertTapBuffer(buffer), SourceTimestampMs(hostTime));
  } catch (...) {
    // Dropping one buffer (out of memory) is better than ending the host.
  }
}

std::uint64_t TapCaptureEngine::SourceTimestampMs(std::optional<std::uint64_t> hostTime) {
  if (!hostTime || *hostTime == 0) {
    return 0;
  }
  return platform.Clock().HostTimeToNanos(*hostTime) / 1'000'000;
}

}  // namespace mac
