// Seam: an audio engine with an output node, an optional input node and one tap per node.
// Tap blocks run on a thread of the engine, never on the JavaScript thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace mac {

enum class AudioNodeKind : std::uint8_t { Output, Input };

struct AudioFormat {
  double sampleRate = 0;
  std::uint32_t channelCount = 0;
};

// A run of whole frames of interleaved 32-bit float.
struct InterleavedFrames {
  const float* samples = nullptr;
  std::uint32_t frames = 0;
};

// One tapped buffer: frameLength frames of 32-bit float, one array per channel. A backend whose
// server delivers interleaved blocks leaves floatChannelData null and hands the buffer's frames
// over in place, as consecutive runs of those blocks.
struct AudioBuffer {
  std::uint32_t frameLength = 0;
  std::uint32_t channelCount = 0;
  const float* const* floatChannelData = nullptr;
  std::span<const InterleavedFrames> interleavedRuns{};
};

// hostTime is the buffer's host-clock time, none when the platform gave no valid time.
using TapBlock =
    std::function<void(const AudioBuffer& buffer, std::optional<std::uint64_t> hostTime)>;

struct EngineStartResult {
  bool started = false;
  std::optional<std::string> errorDescription;  // the platform's own text, when it gave one
};

// Destroying an engine stops it and removes its taps.
class AudioEngine {
 public:
  virtual ~AudioEngine() = default;
  virtual AudioFormat OutputFormat() = 0;  // bus 0 of the output node
  virtual std::optional<AudioFormat>
  InputFormat() = 0;  // bus 0 of the input node; none without one
  // The tap delivers buffers in the given standard (float, non-interleaved) format.
  virtual void InstallTap(AudioNodeKind node, std::uint32_t frameCount, const AudioFormat& format,
                          TapBlock block) = 0;
  // Returns once a block already under way has finished; no block of that tap runs afterwards.
  virtual void RemoveTap(AudioNodeKind node) = 0;
  virtual void Prepare() = 0;
  virtual EngineStartResult Start() = 0;
  virtual void Stop() = 0;
};

}  // namespace mac
