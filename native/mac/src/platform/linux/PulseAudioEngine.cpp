// PulseAudioEngine: node formats from the default devices, taps as re-blocked recordings of
// the default device.
#include "platform/linux/PulseAudioEngine.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace mac {
namespace {

using pulse_plumbing::DeviceKind;
using pulse_plumbing::PulseError;

// Used when the server cannot be asked; Start then reports why.
constexpr AudioFormat kFallbackOutputFormat{48000, 2};
constexpr AudioFormat kFallbackInputFormat{48000, 1};

constexpr double kMinTapSeconds = 0.005;
constexpr double kMaxTapSeconds = 0.5;
// How much audio the server sends at a time, at most; smaller buffers ask for less.
constexpr std::uint32_t kFragmentMillis = 10;

}  // namespace

std::uint32_t ClampedTapFrames(std::uint32_t requestedFrames, double sampleRate) {
  const double low = std::ceil(sampleRate * kMinTapSeconds);
  const double high = std::floor(sampleRate * kMaxTapSeconds);
  return static_cast<std::uint32_t>(
      std::clamp(static_cast<double>(requestedFrames), low, std::max(low, high)));
}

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

void PulseAudioEngine::InstallTap(AudioNodeKind node, std::uint32_t frameCount,
                                  const AudioFormat& format, TapBlock block) {
  tap = Tap{node, ClampedTapFrames(frameCount, format.sampleRate), format, std::move(block)};
}

void PulseAudioEngine::RemoveTap(AudioNodeKind node) {
  if (!tap || tap->node != node) {
    return;
  }
  recorder.reset();  // waits for a buffer under way; none runs afterwards
  tap.reset();
}

EngineStartResult PulseAudioEngine::Start() {
  if (!Connection()) {
    return {false, connectionError->text};
  }
  if (!tap || recorder) {
    return {true, std::nullopt};
  }
  reblocker = std::make_unique<TapReblocker>(tap->frameCount, tap->format.channelCount,
                                             tap->format.sampleRate, tap->block);
  const auto bufferMillis =
      static_cast<std::uint32_t>(tap->frameCount * 1000.0 / tap->format.sampleRate);
  pulse_plumbing::RecorderOptions options{
      tap->node == AudioNodeKind::Output ? "mac-system-capture" : "mac-microphone-capture",
      tap->node == AudioNodeKind::Output ? DeviceKind::Sink : DeviceKind::Source,
      {static_cast<std::uint32_t>(tap->format.sampleRate),
       static_cast<std::uint8_t>(tap->format.channelCount),
       std::clamp(bufferMillis, 1u, kFragmentMillis)},
      std::chrono::milliseconds(0),  // keeps reconnecting while the capture runs
  };
  PulseError error;
  recorder = pulse_plumbing::DefaultDeviceRecorder::open(
      options,
      [this](std::vector<float> samples, std::uint64_t timeNs) {
        reblocker->Push(std::move(samples), timeNs);
      },
      nullptr, error);
  if (!recorder) {
    return {false, error.text};
  }
  connection.reset();  // only the formats needed it; the recorder keeps its own
  return {true, std::nullopt};
}

void PulseAudioEngine::Stop() {
  recorder.reset();
  connection.reset();
}

}  // namespace mac
