// Plain records of a delivered audio sample buffer (stream description, buffer list,
// presentation time), the stream configuration and capture errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sysaudio_relay {

constexpr uint32_t kAudioFormatFlagIsFloat = 1;

struct StreamDescription {
  double sampleRate = 0;
  uint32_t formatFlags = 0;
  uint32_t channelsPerFrame = 0;
  uint32_t bitsPerChannel = 0;
};

struct AudioBuffer {
  uint32_t numberChannels = 0;
  uint32_t dataByteSize = 0;
  const void* data = nullptr;
};

// A rational time, value / timescale seconds, so that nanoseconds pass through exactly.
struct PresentationTime {
  bool valid = false;
  int64_t value = 0;
  int32_t timescale = 0;
};

struct SampleBuffer {
  bool valid = true;
  std::optional<StreamDescription> description;
  std::optional<std::vector<AudioBuffer>> bufferList;  // empty when it cannot be obtained
  PresentationTime presentationTime;
};

enum class StreamOutputType { Screen = 0, Audio = 1 };

struct StreamConfiguration {
  bool capturesAudio = true;
  uint32_t sampleRate = 48000;
  uint32_t channelCount = 1;
};

struct CaptureError {
  std::string domain;
  int code = 0;
  std::string description;  // the localised description
};

}  // namespace sysaudio_relay
