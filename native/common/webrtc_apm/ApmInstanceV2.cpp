// The desktop processing configuration and int16 processing in place, for the 2.x releases.
#include "ApmInstanceV2.h"

#include <utility>

namespace mossgate {

namespace {

// Adapts a 2.x processing object to the engine's interface. Initialize stores the two stream
// formats that the frame calls then read, so it has to run before any frame; Recreate in the
// engine does this, then sets the delay.
class ApmInstanceV2 final : public ApmInstance {
 public:
  explicit ApmInstanceV2(rtc::scoped_refptr<webrtc::AudioProcessing> created)
      : apm(std::move(created)) {}

  int Initialize(const StreamFormats& formats) override {
    // Checked before anything is stored, so a refused channel count leaves the earlier formats in
    // place.
    if (!HasSupportedChannelCounts(formats)) {
      return webrtc::AudioProcessing::kBadNumberChannelsError;
    }
    captureConfig = webrtc::StreamConfig(formats.capture.sampleRateHz, formats.capture.numChannels);
    reverseConfig = webrtc::StreamConfig(formats.reverse.sampleRateHz, formats.reverse.numChannels);
    webrtc::ProcessingConfig processingConfig;
    // Input and output share one format per stream, which lets a frame be overwritten in place:
    // 48000 Hz stereo is 480 * 2 = 960 samples both ways.
    processingConfig.input_stream() = captureConfig;
    processingConfig.output_stream() = captureConfig;
    processingConfig.reverse_input_stream() = reverseConfig;
    processingConfig.reverse_output_stream() = reverseConfig;
    return apm->Initialize(processingConfig);
  }

  int SetStreamDelayMs(int delayMs) override { return apm->set_stream_delay_ms(delayMs); }

  // Overwrites the frame with the library's output, so the engine passes its own copy. No length
  // arrives here; the engine has already checked it.
  int ProcessReverseStream(int16_t* frame) override {
    return apm->ProcessReverseStream(frame, reverseConfig, reverseConfig, frame);
  }

  int ProcessStream(int16_t* frame) override {
    return apm->ProcessStream(frame, captureConfig, captureConfig, frame);
  }

 private:
  rtc::scoped_refptr<webrtc::AudioProcessing> apm;
  webrtc::StreamConfig captureConfig;
  webrtc::StreamConfig reverseConfig;
};

}  // namespace

webrtc::AudioProcessing::Config DesktopProcessingConfig() {
  using Config = webrtc::AudioProcessing::Config;
  Config config;
  config.pipeline.maximum_internal_processing_rate = 48000;
  config.pipeline.multi_channel_render = false;
  config.pipeline.multi_channel_capture = false;
  // With multi-channel capture off, stereo is processed as one averaged channel: samples 1000 and
  // 3000 become 2000.
  config.pipeline.capture_downmix_method = Config::Pipeline::DownmixMethod::kAverageChannels;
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
  config.gain_controller2.input_volume_controller.enabled = false;
  config.gain_controller2.adaptive_digital.enabled = false;
  config.pre_amplifier.enabled = false;
  config.capture_level_adjustment.enabled = false;
  return config;
}

std::unique_ptr<ApmInstance> WrapApmInstanceV2(
    rtc::scoped_refptr<webrtc::AudioProcessing> created) {
  // An empty result makes the engine's Recreate throw before it replaces its current instance;
  // wrapping a null pointer would instead crash in Initialize.
  if (!created) {
    return nullptr;
  }
  return std::make_unique<ApmInstanceV2>(std::move(created));
}

}  // namespace mossgate
