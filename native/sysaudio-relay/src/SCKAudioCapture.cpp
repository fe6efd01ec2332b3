// SCKAudioCapture: start/stop over the platform stream, the sample handler's rules and the
// flattening of a buffer list into interleaved bytes.
#include "SCKAudioCapture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace sysaudio_relay {

namespace {

constexpr double kDefaultSampleRate = 48000.0;
constexpr uint64_t kNanosPerSecond = 1'000'000'000;

// Truncates toward zero; a rate that is not a number gives 0 and one beyond the integer range
// is clamped, so that the writer drops it instead of the conversion misbehaving.
int64_t truncatedSampleRate(double sampleRate) {
  if (std::isnan(sampleRate)) return 0;
  constexpr double kLimit = 9.2e18;
  return static_cast<int64_t>(std::clamp(sampleRate, -kLimit, kLimit));
}

}  // namespace

SCKAudioCapture::SCKAudioCapture(std::unique_ptr<AudioStreamPlatform> stream)
    : stream_(std::move(stream)) {}

CaptureError SCKAudioCapture::noDisplaysError() { return {"SCKCapture", 1, "No displays found"}; }

std::optional<CaptureError> SCKAudioCapture::start() {
  StreamConfiguration configuration;  // audio only, 48000 Hz, one channel
  auto error = stream_->start(
      configuration,
      [this](const SampleBuffer& buffer, StreamOutputType type) {
        handleSampleBuffer(buffer, type);
      },
      [this](const CaptureError& stopError) {
        if (onError) onError(stopError.description);
      });
  started_ = !error;
  return error;
}

std::optional<CaptureError> SCKAudioCapture::stop() {
  if (!started_) return std::nullopt;
  auto error = stream_->stop();
  if (!error) started_ = false;
  return error;
}

void SCKAudioCapture::handleSampleBuffer(const SampleBuffer& buffer, StreamOutputType type) const {
  if (type != StreamOutputType::Audio || !buffer.valid) return;
  const StreamDescription description =
      buffer.description.value_or(StreamDescription{kDefaultSampleRate, 0, 1, 32});
  const int64_t formatTag = formatTagFor(description);
  const uint64_t timestampNs = timestampNsFrom(buffer.presentationTime);
  if (!buffer.bufferList) return;
  std::vector<uint8_t> interleaved;
  const std::span<const uint8_t> block =
      extractAudioData(*buffer.bufferList, formatTag, interleaved);
  if (block.empty()) return;
  if (onAudioData) {
    onAudioData(block, truncatedSampleRate(description.sampleRate), description.channelsPerFrame,
                formatTag, timestampNs);
  }
}

int64_t formatTagFor(const StreamDescription& description) {
  const bool isFloat = (description.formatFlags & kAudioFormatFlagIsFloat) != 0;
  return isFloat && description.bitsPerChannel == 32 ? 2 : 1;
}

uint64_t timestampNsFrom(const PresentationTime& time) {
  if (!time.valid || time.value < 0 || time.timescale <= 0) return 0;
  const auto value = static_cast<uint64_t>(time.value);
  const auto timescale = static_cast<uint64_t>(time.timescale);
  const uint64_t seconds = value / timescale;
  // 2^64 ns and above cannot be represented: treat like a time that is not available. The
  // remainder is below the timescale (2^31), so its product with 10^9 cannot overflow.
  if (seconds > std::numeric_limits<uint64_t>::max() / kNanosPerSecond) return 0;
  const uint64_t whole = seconds * kNanosPerSecond;
  const uint64_t part = value % timescale * kNanosPerSecond / timescale;
  return part > std::numeric_limits<uint64_t>::max() - whole ? 0 : whole + part;
}

std::span<const uint8_t> extractAudioData(std::span<const AudioBuffer> buffers, int64_t formatTag,
                                          std::vector<uint8_t>& storage) {
  if (buffers.empty()) return {};
  if (buffers.size() == 1 && buffers[0].data && buffers[0].dataByteSize != 0) {
    return {static_cast<const uint8_t*>(buffers[0].data), buffers[0].dataByteSize};
  }

  // Non-interleaved: one buffer per channel, cut to the shortest buffer with data.
  const size_t bytesPerSample = formatTag == 2 ? 4 : 2;
  std::optional<size_t> frameCount;
  for (const AudioBuffer& buffer : buffers) {
    if (!buffer.data || buffer.dataByteSize == 0) continue;
    size_t frames =
        buffer.dataByteSize / std::max<uint32_t>(buffer.numberChannels, 1) / bytesPerSample;
    frameCount = std::min(frameCount.value_or(frames), frames);
  }
  if (frameCount.value_or(0) == 0) return {};

  const size_t bufferCount = buffers.size();
  std::vector<uint8_t>& output = storage;
  output.assign(bufferCount * *frameCount * bytesPerSample, 0);
  for (size_t instant = 0; instant < *frameCount; ++instant) {
    for (size_t k = 0; k < bufferCount; ++k) {
      // A buffer with no bytes is left as zeros too: reading it would run past its end.
      if (!buffers[k].data || buffers[k].dataByteSize == 0) continue;
      std::memcpy(&output[(instant * bufferCount + k) * bytesPerSample],
                  static_cast<const uint8_t*>(buffers[k].data) + instant * bytesPerSample,
                  bytesPerSample);
    }
  }
  return output;
}

}  // namespace sysaudio_relay
