// PulseAudioEngine: node formats from the default devices, taps as re-blocked record streams.
#include "platform/linux/PulseAudioEngine.h"

#include <pulse/error.h>

#include <utility>

namespace mac {
namespace {

using pulse_plumbing::DeviceKind;
using pulse_plumbing::PulseError;

// Used when the server cannot be asked; Start then reports why.
constexpr AudioFormat kFallbackOutputFormat{48000, 2};
constexpr AudioFormat kFallbackInputFormat{48000, 1};

PulseError NoSuchDevice() { return {PA_ERR_NOENTITY, pa_strerror(PA_ERR_NOENTITY)}; }

}  // namespace

PulseAudioEngine::~PulseAudioEngine() { Stop(); }

pulse_plumbing::PulseConnection* PulseAudioEngine::Connection() {
  if (!connection && !connectionError) {
    PulseError error;
    connection = pulse_plumbing::PulseConnection::open("mac-audio-engine", error);
    if (!connection) {
      connectionError = error;
    }
  }
  return connection.get();
}

AudioFormat PulseAudioEngine::OutputFormat() {
  if (!Connection()) {
    return kFallbackOutputFormat;
  }
  const auto sink = connection->defaultDevice(DeviceKind::Sink);
  return sink ? AudioFormat{double(sink->sampleRate), sink->channels} : kFallbackOutputFormat;
}

std::optional<AudioFormat> PulseAudioEngine::InputFormat() {
  if (!Connection()) {
    return kFallbackInputFormat;
  }
  const auto source = connection->defaultDevice(DeviceKind::Source);
  if (!source) {
    return std::nullopt;  // no default source: an engine without an input node
  }
  return AudioFormat{double(source->sampleRate), source->channels};
}

void PulseAudioEngine::InstallTap(AudioNodeKind node, std::uint32_t frameCount, const AudioFormat& format,
                                  TapBlock block) {
  tap = Tap{node, frameCount, format, std::move(block)};
}

void PulseAudioEngine::RemoveTap(AudioNodeKind node) {
  if (!tap || tap->node != node) {
    return;
  }
  stream.reset();  // waits for a buffer under way; none runs afterwards
  tap.reset();
}

std::optional<std::string> PulseAudioEngine::TappedSourceName(AudioNodeKind node, PulseError& error) {
  const auto device = connection->defaultDevice(node == AudioNodeKind::Output ? DeviceKind::Sink : DeviceKind::Source);
  if (!device) {
    error = NoSuchDevice();
    return std::nullopt;
  }
  return node == AudioNodeKind::Output ? device->monitorSourceName : device->name;
}

EngineStartResult PulseAudioEngine::Start() {
  if (!Connection()) {
    return {false, connectionError->text};
  }
  if (!tap || stream) {
    return {true, std::nullopt};
  }
  PulseError error;
  const std::optional<std::string> source = TappedSourceName(tap->node, error);
  if (!source) {
    return {false, error.text};
  }
  reblocker = std::make_unique<TapReblocker>(tap->frameCount, tap->format.channelCount, tap->format.sampleRate,
                                             tap->block);
  const pulse_plumbing::RecordFormat format{static_cast<std::uint32_t>(tap->format.sampleRate),
                                            static_cast<std::uint8_t>(tap->format.channelCount), 10};
  // A stream that breaks later (the server went away) is not reported: nothing observes a
  // running engine, and Stop still tears it down.
  stream = pulse_plumbing::RecordStream::open(
      *connection, *source, format,
      [this](std::vector<float> samples, std::uint64_t captureTimeNs) { reblocker->Push(samples, captureTimeNs); },
      nullptr, error);
  if (!stream) {
    return {false, error.text};
  }
  return {true, std::nullopt};
}

void PulseAudioEngine::Stop() {
  stream.reset();
  connection.reset();
}

}  // namespace mac
