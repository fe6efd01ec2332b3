// The 2.x interface of webrtc-audio-processing, shared by the backend over a system 2.x library
// and the one over the library built from third_party/: the desktop processing configuration
// and the instance adapter.
#pragma once

#include <memory>

#include "api/audio/audio_processing.h"
#include "api/scoped_refptr.h"

#include "ApmBackend.h"

namespace mossgate {

// High-pass filter, the full echo canceller and moderate noise suppression; no gain control.
webrtc::AudioProcessing::Config DesktopProcessingConfig();

// The instance behind the engine's seam; empty when the library created none.
std::unique_ptr<ApmInstance> WrapApmInstanceV2(rtc::scoped_refptr<webrtc::AudioProcessing> created);

}  // namespace mossgate
