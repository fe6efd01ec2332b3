// A fake audio engine whose taps run on its own thread, fed by FakePlatform::Deliver.
#pragma once

#include <asio/steady_timer.hpp>

#include <memory>
#include <optional>

#include "platform/AudioEngine.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/SerialQueue.h"

namespace mac::fake {

class FakeAudioEngine final : public AudioEngine {
 public:
  FakeAudioEngine(FakePlatform& platform, const FakeScript& script);
  ~FakeAudioEngine() override;
  FakeAudioEngine(const FakeAudioEngine&) = delete;
  FakeAudioEngine& operator=(const FakeAudioEngine&) = delete;

  AudioFormat OutputFormat() override { return outputFormat; }
  std::optional<AudioFormat> InputFormat() override { return inputFormat; }
  void InstallTap(AudioNodeKind node, std::uint32_t frameCount, const AudioFormat& format,
                  TapBlock block) override;
  void RemoveTap(AudioNodeKind node) override;
  void Prepare() override {}
  EngineStartResult Start() override;
  void Stop() override {}

  // False when no tap is installed on the node.
  bool Deliver(AudioNodeKind node, std::shared_ptr<const FakeBuffer> buffer, bool continuous);

 private:
  void DeliverOnAudioThread(AudioNodeKind node, const std::shared_ptr<const FakeBuffer>& buffer,
                            bool continuous);

  FakePlatform& platform;
  AudioFormat outputFormat;
  std::optional<AudioFormat> inputFormat;
  EngineStartResult startResult;
  std::optional<AudioNodeKind> tappedNode;  // the JavaScript thread's view, for routing deliveries
  SerialQueue audioThread;
  // Owned by the audio thread.
  TapBlock tap;
  AudioNodeKind tapNode = AudioNodeKind::Output;
  asio::steady_timer repeatTimer;
};

}  // namespace mac::fake
