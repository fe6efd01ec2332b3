// The engine shared by system and microphone capture: permission, audio engine, one tap on a
// node, conversion of each tapped buffer to PCM and its delivery with a once-per-start format.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CaptureOptions.h"
#include "PcmBlock.h"
#include "platform/Platform.h"

namespace mac {

// What distinguishes the two capture engines.
struct TapCaptureKind {
  AudioNodeKind node;
  const char* permissionError;
  std::uint32_t fallbackFrameCount;
};

// Where a capture's output goes. Both run on the audio engine's thread, one call at a time: the
// format once per start before any samples, then every non-empty buffer in tap order. A
// sourceTimestampMs of 0 means none.
struct CaptureSink {
  std::function<void(double sampleRate, std::uint32_t channels)> format;
  std::function<void(PcmBlock samples, std::uint64_t sourceTimestampMs)> samples;
};

class TapCaptureEngine {
 public:
  TapCaptureEngine(const TapCaptureKind& kind, CaptureSink sink, Platform& platform);
  TapCaptureEngine(const TapCaptureEngine&) = delete;
  TapCaptureEngine& operator=(const TapCaptureEngine&) = delete;

  // True when running afterwards; false with the reason in error. Runs on the JavaScript thread
  // and may block there while the user answers the microphone prompt.
  bool Start(const CaptureOptions& options, std::string& error);
  // Removes the tap (waiting for a buffer under way) and stops the audio engine.
  void Stop();
  bool IsRunning() const { return running; }

 protected:
  ~TapCaptureEngine();

 private:
  // Made by each start and owned by its tap block; formatSent is written only by the block.
  struct TapContext {
    bool formatSent = false;
    TapCaptureEngine* engineObject = nullptr;
    double sampleRate = 0;
    std::uint32_t channels = 0;
  };

  bool StartEngine(const CaptureOptions& options, std::string& error);
  bool HasMicrophoneAccess();
  std::optional<AudioFormat> TappedNodeFormat();
  void HandleTapBuffer(TapContext& context, const AudioBuffer& buffer,
                       std::optional<std::uint64_t> hostTime);
  std::uint64_t SourceTimestampMs(std::optional<std::uint64_t> hostTime);

  TapCaptureKind kind;
  CaptureSink sink;
  Platform& platform;
  std::unique_ptr<AudioEngine> engine;
  bool running = false;
};

}  // namespace mac
