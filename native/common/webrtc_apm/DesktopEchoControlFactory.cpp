// Hands the library's AEC3 our configuration. Built with the library's NDEBUG (see
// CMakeLists.txt): the canceller's classes have members that exist only with debug checks, and
// this file must see them as the library was compiled.
#include <memory>
#include <optional>

#include "modules/audio_processing/aec3/echo_canceller3.h"

#include "DesktopEchoControl.h"

namespace mossgate {

namespace {

class DesktopEchoControlFactory final : public webrtc::EchoControlFactory {
 public:
  std::unique_ptr<webrtc::EchoControl> Create(int sampleRateHz, int numRenderChannels,
                                              int numCaptureChannels) override {
    // No separate multichannel configuration: the far end reaches the canceller downmixed to
    // one channel (pipeline.multi_channel_render is off), so it would never be chosen.
    return std::make_unique<webrtc::EchoCanceller3>(DesktopAec3Config(), std::nullopt, sampleRateHz,
                                                    static_cast<size_t>(numRenderChannels),
                                                    static_cast<size_t>(numCaptureChannels));
  }
};

}  // namespace

std::unique_ptr<webrtc::EchoControlFactory> MakeDesktopEchoControlFactory() {
  return std::make_unique<DesktopEchoControlFactory>();
}

}  // namespace mossgate
