// The engine's library calls for a system webrtc-audio-processing 2.x: the desktop
// configuration through the builder, the echo canceller tuned by process-wide field trials (the
// distribution's library offers no way to hand it a configuration of its own).
#include "ApmBackend.h"
#include "ApmInstanceV2.h"
#include "DesktopFieldTrials.h"

namespace mossgate {

std::unique_ptr<ApmInstance> CreateApmInstance() {
  EnsureDesktopAec3FieldTrials();
  return WrapApmInstanceV2(
      webrtc::AudioProcessingBuilder().SetConfig(DesktopProcessingConfig()).Create());
}

}  // namespace mossgate
