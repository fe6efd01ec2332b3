// The engine's library calls for webrtc-audio-processing built from third_party/: the desktop
// processing configuration, and the echo canceller configured whole through its factory. No
// field trials: the library's symbols are private to this module, so no host can install any,
// and every tuning they offered is a field of the canceller's configuration.
#include "ApmBackend.h"
#include "ApmInstanceV2.h"
#include "DesktopEchoControl.h"

namespace mossgate {

std::unique_ptr<ApmInstance> CreateApmInstance() {
  return WrapApmInstanceV2(webrtc::AudioProcessingBuilder()
                               .SetConfig(DesktopProcessingConfig())
                               .SetEchoControlFactory(MakeDesktopEchoControlFactory())
                               .Create());
}

}  // namespace mossgate
