// A fake audio engine whose taps run on its own thread, fed by FakePlatform::Deliver.
#include "platform/fake/FakeAudioEngine.h"

#include <asio/post.hpp>

#include <chrono>
#include <utility>
#include <vector>

namespace mac::fake {

// Plays buffers into at most one tap block on a serial audio thread. Who is tapped is recorded
// twice: tappedNode answers the caller of Deliver at once, while tap and tapNode belong to the
// audio thread and are checked again when the posted delivery runs. The formats and the start
// result are copied from the script on construction, so later script changes reach only engines
// made afterwards.
FakeAudioEngine::FakeAudioEngine(FakePlatform& owner, const FakeScript& script)
    : platform(owner),
      outputFormat(script.outputFormat),
      inputFormat(script.inputFormat),
      startResult{!script.startFails, script.startError},
      repeatTimer(audioThread.Context()) {
  platform.EngineCreated(this);
}

FakeAudioEngine::~FakeAudioEngine() {
  // Posted deliveries and timer handlers use this engine, so the thread is shut down before the
  // engine is unregistered and its members go.
  audioThread.Shutdown();
  platform.EngineDestroyed(this);
}

void FakeAudioEngine::InstallTap(AudioNodeKind node, std::uint32_t frameCount,
                                 const AudioFormat& format, TapBlock block) {
  platform.TapInstalled({node, frameCount, format});
  tappedNode = node;
  // The lambda holds block and node by reference, so the call has to wait until it has run.
  audioThread.RunAndWait([&] {
    tap = std::move(block);
    tapNode = node;
  });
}

void FakeAudioEngine::RemoveTap(AudioNodeKind node) {
  if (tappedNode != node) {
    return;
  }
  tappedNode.reset();
  // Serial with the deliveries: a block under way finishes first, later ones find no tap.
  audioThread.RunAndWait([&] {
    tap = nullptr;
    repeatTimer.cancel();
  });
}

EngineStartResult FakeAudioEngine::Start() { return startResult; }

bool FakeAudioEngine::Deliver(AudioNodeKind node, std::shared_ptr<const FakeBuffer> buffer,
                              bool continuous) {
  if (tappedNode != node) {
    return false;
  }
  audioThread.Post([this, node, buffer = std::move(buffer), continuous] {
    DeliverOnAudioThread(node, buffer, continuous);
  });
  return true;
}

void FakeAudioEngine::DeliverOnAudioThread(AudioNodeKind node,
                                           const std::shared_ptr<const FakeBuffer>& buffer,
                                           bool continuous) {
  // A delivery posted before RemoveTap may run after it, or after a tap went to the other node.
  if (!tap || tapNode != node) {
    return;
  }
  std::vector<const float*> channelData;
  for (const std::vector<float>& channel : buffer->channels) {
    channelData.push_back(channel.data());
  }
  const AudioBuffer view{
      buffer->frames, static_cast<std::uint32_t>(channelData.size()), channelData.data(), {}};
  tap(view, buffer->hostTime);
  // The timer is armed only after the block returns, so repeats never overlap. RemoveTap ends them
  // by cancelling the wait or, if the handler is already queued, by the empty tap.
  if (continuous) {
    repeatTimer.expires_after(std::chrono::milliseconds(1));
    repeatTimer.async_wait([this, node, buffer](const std::error_code& error) {
      if (!error) {
        DeliverOnAudioThread(node, buffer, true);
      }
    });
  }
}

}  // namespace mac::fake
