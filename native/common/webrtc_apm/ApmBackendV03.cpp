// The engine's library calls for webrtc-audio-processing 0.3, which has neither the builder nor
// int16 StreamConfig processing: the same desktop set-up through that release's component API.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include "ApmBackend.h"
#include "EchoDelayEstimator.h"

namespace mossgate {

namespace {

// The float interface's full scale; a power of two keeps the int16 round trip exact.
constexpr float kInt16Scale = 32768.0f;
// The longest echo delay searched for; this release accepts stream delays up to 500 ms.
constexpr int kMaxEstimatedDelayMs = 500;
// Each new delay shifts the canceller's far-end buffer and costs it re-convergence, while its
// filter absorbs smaller moves (drift): it is told a new delay only past this step. Telling it
// every 2.5 ms step left 14.5 dB windows in a +100 ppm drift run, against 21.7 dB with this.
constexpr int kDelayStepMs = 10;

// One stream's frame as this release's float interface takes it: one array per channel, sized
// once so that processing allocates nothing.
class PlanarFrame {
 public:
  void Resize(const FrameFormat& format) {
    channels.assign(format.numChannels, std::vector<float>(format.framesPerChannel));
    pointers.clear();
    for (auto& channel : channels) {
      pointers.push_back(channel.data());
    }
  }

  size_t FramesPerChannel() const { return channels.empty() ? 0 : channels.front().size(); }
  size_t ChannelCount() const { return channels.size(); }
  float* const* Channels() { return pointers.data(); }

  void Deinterleave(const int16_t* frame) {
    const size_t channelCount = channels.size();
    for (size_t channel = 0; channel < channelCount; ++channel) {
      std::vector<float>& samples = channels[channel];
      for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(frame[i * channelCount + channel]) / kInt16Scale;
      }
    }
  }

  void Interleave(int16_t* frame) const {
    constexpr float kLowest = std::numeric_limits<int16_t>::min();
    constexpr float kHighest = std::numeric_limits<int16_t>::max();
    const size_t channelCount = channels.size();
    for (size_t channel = 0; channel < channelCount; ++channel) {
      const std::vector<float>& samples = channels[channel];
      for (size_t i = 0; i < samples.size(); ++i) {
        const float scaled = std::clamp(std::round(samples[i] * kInt16Scale), kLowest, kHighest);
        frame[i * channelCount + channel] = static_cast<int16_t>(scaled);
      }
    }
  }

 private:
  std::vector<std::vector<float>> channels;
  std::vector<float*> pointers;
};

class ApmInstanceV03 final : public ApmInstance {
 public:
  explicit ApmInstanceV03(std::unique_ptr<webrtc::AudioProcessing> created)
      : apm(std::move(created)) {}

  int Initialize(const StreamFormats& formats) override {
    if (!HasSupportedChannelCounts(formats)) {
      return webrtc::AudioProcessing::kBadNumberChannelsError;
    }
    captureConfig =
        webrtc::StreamConfig(formats.capture.sampleRateHz, int(formats.capture.numChannels));
    reverseConfig =
        webrtc::StreamConfig(formats.reverse.sampleRateHz, int(formats.reverse.numChannels));
    supportedRates = HasSupportedRates(formats);
    if (!supportedRates) {
      // As in 2.x, the format is accepted here and each frame is refused.
      return webrtc::AudioProcessing::kNoError;
    }
    delayEstimator.emplace(formats.reverse.sampleRateHz, formats.capture.sampleRateHz,
                           kMaxEstimatedDelayMs);
    toldDelayMs.reset();
    capture.Resize(formats.capture);
    reverse.Resize(formats.reverse);
    const webrtc::ProcessingConfig processingConfig{
        {captureConfig, captureConfig, reverseConfig, reverseConfig}};
    return apm->Initialize(processingConfig);
  }

  int SetStreamDelayMs(int delayMs) override {
    streamDelayMs = delayMs;
    return apm->set_stream_delay_ms(delayMs);
  }

  int ProcessReverseStream(int16_t* frame) override {
    if (!supportedRates) {
      return webrtc::AudioProcessing::kBadSampleRateError;
    }
    delayEstimator->AnalyzeReverse(frame, reverse.FramesPerChannel(), reverse.ChannelCount());
    reverse.Deinterleave(frame);
    const int result = apm->ProcessReverseStream(reverse.Channels(), reverseConfig, reverseConfig,
                                                 reverse.Channels());
    reverse.Interleave(frame);
    return result;
  }

  int ProcessStream(int16_t* frame) override {
    if (!supportedRates) {
      return webrtc::AudioProcessing::kBadSampleRateError;
    }
    // This canceller wants the delay before every capture frame. The host's report is only a
    // hint: desktop hosts report 0 whatever the real delay. A warning here only repeats what
    // SetStreamDelayMs already reported.
    delayEstimator->AnalyzeCapture(frame, capture.FramesPerChannel(), capture.ChannelCount());
    const int wantedDelayMs = CombinedDelayMs(delayEstimator->DelayMs(), streamDelayMs);
    if (!toldDelayMs || std::abs(wantedDelayMs - *toldDelayMs) > kDelayStepMs) {
      toldDelayMs = wantedDelayMs;
    }
    apm->set_stream_delay_ms(*toldDelayMs);
    capture.Deinterleave(frame);
    const int result =
        apm->ProcessStream(capture.Channels(), captureConfig, captureConfig, capture.Channels());
    capture.Interleave(frame);
    return result;
  }

 private:
  std::unique_ptr<webrtc::AudioProcessing> apm;
  webrtc::StreamConfig captureConfig;
  webrtc::StreamConfig reverseConfig;
  bool supportedRates = false;
  int streamDelayMs = 0;
  PlanarFrame capture;
  PlanarFrame reverse;
  std::optional<EchoDelayEstimator> delayEstimator;
  std::optional<int> toldDelayMs;
};

}  // namespace

std::unique_ptr<ApmInstance> CreateApmInstance() {
  // Field trials do not exist in 0.3: its canceller has no suppressor tuning to install, so
  // nothing process-wide is prepared here.
  webrtc::Config options;
  // Without these the canceller collapses once the real delay differs from the reported one by
  // about 20 ms, the normal case for a desktop host that reports 0.
  options.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  options.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  // No gain control of any kind: this release enables its experimental AGC by default.
  options.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
  std::unique_ptr<webrtc::AudioProcessing> created(webrtc::AudioProcessing::Create(options));
  // A component that refuses its setting would leave the instance doing less than it should.
  if (!created || created->high_pass_filter()->Enable(true) != 0 ||
      // The full canceller, not the mobile one; the two are exclusive in this release.
      created->echo_cancellation()->Enable(true) != 0 ||
      // Chosen on the bench's room scenarios and the demo's echo path. The low suppression level
      // kept 1.5-2 dB more near end in double talk (worst -5.8 against -7.6 dB) but cost about
      // 2.5 dB of ERLE, windows under 20 dB in the drift runs, and the demo its first seconds
      // (echo reduction 10.2 against 15.9 dB); the moderate level stays. The high noise
      // suppression level then adds 1-2 dB of ERLE (demo 23.9 dB) at no near-end cost there.
      created->echo_cancellation()->set_suppression_level(
          webrtc::EchoCancellation::kModerateSuppression) != 0 ||
      created->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh) != 0 ||
      created->noise_suppression()->Enable(true) != 0) {
    return nullptr;
  }
  return std::make_unique<ApmInstanceV03>(std::move(created));
}

}  // namespace mossgate
