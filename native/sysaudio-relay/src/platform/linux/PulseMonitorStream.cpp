// PulseMonitorStream: the default sink's recorder (none at start: "No displays found") and the
// recorded blocks as sample-buffer records, in place, with nanosecond presentation times.
#include "platform/linux/PulseMonitorStream.h"

#include <pulse/error.h>

#include "SCKAudioCapture.h"

namespace sysaudio_relay {

namespace {

constexpr int32_t kNanosecondTimescale = 1'000'000'000;

CaptureError fromPulse(const pulse_plumbing::PulseError& error) {
  return {"PulseAudio", error.code, error.text};
}

}  // namespace

std::optional<CaptureError> PulseMonitorStream::start(const StreamConfiguration& configuration,
                                                      SampleHandler onSample, StopHandler onStop) {
  const uint32_t channels = configuration.channelCount;
  const StreamDescription description{double(configuration.sampleRate), kAudioFormatFlagIsFloat,
                                      channels, 32};
  // Runs on the PulseAudio thread: the server's block goes on as it is, no copy, no hop.
  auto onBlock = [onSample, description, channels](std::span<const float> samples,
                                                   uint64_t timeNs) {
    SampleBuffer buffer;
    buffer.description = description;
    buffer.bufferList = std::vector<AudioBuffer>{
        {channels, static_cast<uint32_t>(samples.size_bytes()), samples.data()}};
    buffer.presentationTime = {true, static_cast<int64_t>(timeNs), kNanosecondTimescale};
    onSample(buffer, StreamOutputType::Audio);
  };
  auto onFailure = [onStop](const pulse_plumbing::PulseError& failure) {
    onStop(fromPulse(failure));
  };
  const pulse_plumbing::RecorderOptions options{
      "sysaudio-relay",
      pulse_plumbing::DeviceKind::Sink,
      {configuration.sampleRate, static_cast<uint8_t>(channels), 10},
      kGiveUpAfter,
  };
  pulse_plumbing::PulseError error;
  recorder_ =
      pulse_plumbing::DefaultDeviceRecorder::openInPlace(options, onBlock, onFailure, error);
  if (recorder_) return std::nullopt;
  // A server without a default sink has nothing to capture, as a Mac without a display.
  if (error.code == PA_ERR_NOENTITY) return SCKAudioCapture::noDisplaysError();
  return fromPulse(error);
}

std::optional<CaptureError> PulseMonitorStream::stop() {
  recorder_.reset();
  return std::nullopt;
}

}  // namespace sysaudio_relay
