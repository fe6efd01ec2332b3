// PulseMonitorStream: connection, default sink lookup (none: "No displays found") and the
// conversion of recorded blocks into sample-buffer records.
#include "platform/linux/PulseMonitorStream.h"

#include "SCKAudioCapture.h"

namespace {

CaptureError fromPulse(const pulse_plumbing::PulseError& error) {
  return {"PulseAudio", error.code, error.text};
}

}  // namespace

std::optional<CaptureError> PulseMonitorStream::start(const StreamConfiguration& configuration,
                                                      SampleHandler onSample, StopHandler onStop) {
  pulse_plumbing::PulseError error;
  connection_ = pulse_plumbing::PulseConnection::open("sysaudio-relay", error);
  if (!connection_) return fromPulse(error);
  // A server without a default sink has nothing to capture, as a Mac without a display.
  auto sink = connection_->defaultDevice(pulse_plumbing::DeviceKind::Sink);
  if (!sink) return SCKAudioCapture::noDisplaysError();

  const uint32_t channels = configuration.channelCount;
  const StreamDescription description{double(configuration.sampleRate), kAudioFormatFlagIsFloat,
                                      channels, 32};
  auto onBlock = [onSample, description, channels](std::vector<float> samples,
                                                   uint64_t captureTimeNs) {
    SampleBuffer buffer;
    buffer.description = description;
    buffer.bufferList = std::vector<AudioBuffer>{
        {channels, static_cast<uint32_t>(samples.size() * sizeof(float)), samples.data()}};
    buffer.presentationTime = {true, double(captureTimeNs) / 1e9};
    onSample(buffer, StreamOutputType::Audio);
  };
  auto onFailure = [onStop](const pulse_plumbing::PulseError& failure) {
    onStop(fromPulse(failure));
  };
  stream_ = pulse_plumbing::RecordStream::open(
      *connection_, sink->monitorSourceName,
      {configuration.sampleRate, static_cast<uint8_t>(channels), 10}, onBlock, onFailure, error);
  if (!stream_) return fromPulse(error);
  return std::nullopt;
}

std::optional<CaptureError> PulseMonitorStream::stop() {
  stream_.reset();
  connection_.reset();
  return std::nullopt;
}
