// The engine's library calls for webrtc-audio-processing 1.x: the 2.x desktop configuration as
// far as this release has its fields, and int16 processing in place.
#include <memory>
#include <utility>

#include "modules/audio_processing/include/audio_processing.h"

#include "ApmBackend.h"
#include "DesktopFieldTrials.h"

namespace mossgate {

namespace {

// High-pass filter, the full echo canceller and moderate noise suppression; no gain control.
// This release has no capture downmix choice (it always averages the channels, the 2.x setting
// we use), no input volume controller and no capture level adjustment. Its residual echo
// detector, voice detection and level estimation do not exist in 2.x's configuration: all off,
// the detector's default being on.
webrtc::AudioProcessing::Config DesktopConfig() {
  using Config = webrtc::AudioProcessing::Config;
  Config config;
  config.pipeline.maximum_internal_processing_rate = 48000;
  config.pipeline.multi_channel_render = false;
  config.pipeline.multi_channel_capture = false;
  config.high_pass_filter.enabled = true;
  config.high_pass_filter.apply_in_full_band = true;
  config.echo_canceller.enabled = true;
  config.echo_canceller.mobile_mode = false;
  config.echo_canceller.export_linear_aec_output = false;
  config.echo_canceller.enforce_high_pass_filtering = true;
  config.noise_suppression.enabled = true;
  config.noise_suppression.level = Config::NoiseSuppression::kModerate;
  config.noise_suppression.analyze_linear_aec_output_when_available = false;
  config.transient_suppression.enabled = false;
  config.gain_controller1.enabled = false;
  config.gain_controller2.enabled = false;
  config.gain_controller2.adaptive_digital.enabled = false;
  config.pre_amplifier.enabled = false;
  config.residual_echo_detector.enabled = false;
  config.voice_detection.enabled = false;
  config.level_estimation.enabled = false;
  return config;
}

class ApmInstanceV1 final : public ApmInstance {
 public:
  explicit ApmInstanceV1(rtc::scoped_refptr<webrtc::AudioProcessing> created)
      : apm(std::move(created)) {}

  int Initialize(const StreamFormats& formats) override {
    if (!HasSupportedChannelCounts(formats)) {
      return webrtc::AudioProcessing::kBadNumberChannelsError;
    }
    captureConfig = webrtc::StreamConfig(formats.capture.sampleRateHz, formats.capture.numChannels);
    reverseConfig = webrtc::StreamConfig(formats.reverse.sampleRateHz, formats.reverse.numChannels);
    supportedRates = HasSupportedRates(formats);
    if (!supportedRates) {
      return webrtc::AudioProcessing::kNoError;
    }
    webrtc::ProcessingConfig processingConfig;
    processingConfig.input_stream() = captureConfig;
    processingConfig.output_stream() = captureConfig;
    processingConfig.reverse_input_stream() = reverseConfig;
    processingConfig.reverse_output_stream() = reverseConfig;
    return apm->Initialize(processingConfig);
  }

  int SetStreamDelayMs(int delayMs) override { return apm->set_stream_delay_ms(delayMs); }

  int ProcessReverseStream(int16_t* frame) override {
    if (!supportedRates) {
      return webrtc::AudioProcessing::kBadSampleRateError;
    }
    return apm->ProcessReverseStream(frame, reverseConfig, reverseConfig, frame);
  }

  int ProcessStream(int16_t* frame) override {
    if (!supportedRates) {
      return webrtc::AudioProcessing::kBadSampleRateError;
    }
    return apm->ProcessStream(frame, captureConfig, captureConfig, frame);
  }

 private:
  rtc::scoped_refptr<webrtc::AudioProcessing> apm;
  webrtc::StreamConfig captureConfig;
  webrtc::StreamConfig reverseConfig;
  // Whether the library was initialised: it never sees a rate it cannot take.
  bool supportedRates = false;
};

}  // namespace

std::unique_ptr<ApmInstance> CreateApmInstance() {
  EnsureDesktopAec3FieldTrials();
  rtc::scoped_refptr<webrtc::AudioProcessing> created = webrtc::AudioProcessingBuilder().Create();
  if (!created) {
    return nullptr;
  }
  created->ApplyConfig(DesktopConfig());
  return std::make_unique<ApmInstanceV1>(std::move(created));
}

}  // namespace mossgate
