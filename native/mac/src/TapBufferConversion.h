// A tapped buffer, per-channel or as interleaved runs, into an owned block of interleaved PCM.
#pragma once

#include "PcmBlock.h"
#include "platform/AudioEngine.h"

namespace mac {

// frameLength × channelCount samples written in one pass; frames that runs fall short of are 0.
PcmBlock ConvertTapBuffer(const AudioBuffer& buffer);

}  // namespace mac
