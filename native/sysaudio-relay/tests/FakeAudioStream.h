// A scriptable stand-in for the platform audio stream and the relay platform.
#pragma once

#include <optional>

#include "platform/RelayPlatform.h"

namespace sysaudio_relay {

// Keeps its state in a Script owned by the test, because the capture takes ownership of the stream
// itself. The Script must outlive the stream.
class FakeAudioStream : public AudioStreamPlatform {
 public:
  struct Script {
    // Returned by start as it is; empty means the start succeeds.
    std::optional<CaptureError> startError;
    std::optional<StreamConfiguration> configuration;  // what start was given
    // Stored by start even when it returns startError; a test calls it to deliver a buffer
    // synchronously.
    SampleHandler onSample;
    StopHandler onStop;
    int stops = 0;
  };
  explicit FakeAudioStream(Script& script) : script_(script) {}

  std::optional<CaptureError> start(const StreamConfiguration& configuration,
                                    SampleHandler onSample, StopHandler onStop) override {
    script_.configuration = configuration;
    script_.onSample = std::move(onSample);
    script_.onStop = std::move(onStop);
    return script_.startError;
  }
  std::optional<CaptureError> stop() override {
    ++script_.stops;
    return std::nullopt;
  }

 private:
  Script& script_;
};

class FakeRelayPlatform : public RelayPlatform {
 public:
  bool preflightAnswer = true;
  bool requestAnswer = true;
  int requests = 0;
  // Shared by every stream made here, so a later start overwrites the recorded configuration and
  // handlers, while stops keeps adding up.
  FakeAudioStream::Script stream;

  bool preflightScreenCaptureAccess() override { return preflightAnswer; }
  bool requestScreenCaptureAccess() override {
    ++requests;
    return requestAnswer;
  }
  std::unique_ptr<AudioStreamPlatform> makeAudioStream() override {
    return std::make_unique<FakeAudioStream>(stream);
  }
};

}  // namespace sysaudio_relay
