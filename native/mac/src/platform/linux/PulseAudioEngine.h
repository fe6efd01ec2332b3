// The audio engine on PulseAudio: the output node is the default sink (tapped through its
// monitor source), the input node the default source; a tap records whichever device is the
// default (following changes and server restarts), re-blocked to the requested frame count,
// which is a request clamped to 5-500 ms. Creating it does not touch the server.
#pragma once

#include <memory>
#include <optional>

#include "platform/AudioEngine.h"
#include "platform/linux/TapReblocker.h"
#include "pulse_plumbing/DefaultDeviceRecorder.h"
#include "pulse_plumbing/PulseConnection.h"

namespace mac {

// The frames per tap buffer for a requested count: at least 5 ms and at most 500 ms of audio.
std::uint32_t ClampedTapFrames(std::uint32_t requestedFrames, double sampleRate);

class PulseAudioEngine final : public AudioEngine {
 public:
  ~PulseAudioEngine() override;

  AudioFormat OutputFormat() override;
  std::optional<AudioFormat> InputFormat() override;
  void InstallTap(AudioNodeKind node, std::uint32_t frameCount, const AudioFormat& format,
                  TapBlock block) override;
  void RemoveTap(AudioNodeKind node) override;
  void Prepare() override {}
  EngineStartResult Start() override;
  void Stop() override;

 private:
  struct Tap {
    AudioNodeKind node;
    std::uint32_t frameCount;
    AudioFormat format;
    TapBlock block;
  };

  // Connects once; a failure is kept and reported by Start.
  pulse_plumbing::PulseConnection* Connection();

  std::unique_ptr<pulse_plumbing::PulseConnection> connection;
  std::optional<pulse_plumbing::PulseError> connectionError;
  std::optional<Tap> tap;
  std::unique_ptr<TapReblocker> reblocker;  // used on the stream's thread only
  std::unique_ptr<pulse_plumbing::DefaultDeviceRecorder> recorder;
};

}  // namespace mac
