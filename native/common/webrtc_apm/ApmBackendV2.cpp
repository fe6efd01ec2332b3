// The engine's library calls for webrtc-audio-processing 2.x: the builder with the desktop
// configuration, int16 processing in place, and the echo canceller's field trials.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "api/audio/audio_processing.h"

#include "ApmBackend.h"

// Exported by the library, whose field-trial header is not installed.
namespace webrtc::field_trial {
const char* GetFieldTrialString();
std::string MergeFieldTrialsStrings(std::string_view first, std::string_view second);
// Keeps the pointer: the text must live as long as the process.
void InitFieldTrialsFromString(const char* trialsString);
}  // namespace webrtc::field_trial

namespace mossgate {

namespace {

constexpr char kDesktopAec3FieldTrials[] =
    "WebRTC-Aec3SuppressorTuningOverride/"
    "normal_tuning_mask_lf_enr_transparent:0.18,normal_tuning_mask_lf_enr_suppress:0.24,"
    "normal_tuning_mask_hf_enr_transparent:0.04,normal_tuning_mask_hf_enr_suppress:0.07,"
    "normal_tuning_max_inc_factor:1.7,normal_tuning_max_dec_factor_lf:0.12/"
    "WebRTC-Aec3EnforceConservativeHfSuppression/Enabled/";
static_assert(sizeof(kDesktopAec3FieldTrials) - 1 == 324);

// Once per process, before the first instance: the host's own trials stay in force and ours
// win over any of the same name. Engines are created on one thread, so the flag needs no lock.
void EnsureDesktopAec3FieldTrials() {
  static std::string mergedFieldTrials;
  static bool initialized = false;
  if (initialized) {
    return;
  }
  const char* installed = webrtc::field_trial::GetFieldTrialString();
  mergedFieldTrials = webrtc::field_trial::MergeFieldTrialsStrings(
      installed != nullptr ? installed : "", kDesktopAec3FieldTrials);
  webrtc::field_trial::InitFieldTrialsFromString(mergedFieldTrials.c_str());
  initialized = true;
}

// High-pass filter, the full echo canceller and moderate noise suppression; no gain control.
webrtc::AudioProcessing::Config DesktopConfig() {
  using Config = webrtc::AudioProcessing::Config;
  Config config;
  config.pipeline.maximum_internal_processing_rate = 48000;
  config.pipeline.multi_channel_render = false;
  config.pipeline.multi_channel_capture = false;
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

class ApmInstanceV2 final : public ApmInstance {
 public:
  explicit ApmInstanceV2(rtc::scoped_refptr<webrtc::AudioProcessing> created)
      : apm(std::move(created)) {}

  int Initialize(const FrameFormat& format) override {
    if (format.numChannels > kMaxSupportedChannels) {
      return webrtc::AudioProcessing::kBadNumberChannelsError;
    }
    streamConfig = webrtc::StreamConfig(format.sampleRateHz, format.numChannels);
    webrtc::ProcessingConfig processingConfig;
    processingConfig.input_stream() = streamConfig;
    processingConfig.output_stream() = streamConfig;
    processingConfig.reverse_input_stream() = streamConfig;
    processingConfig.reverse_output_stream() = streamConfig;
    return apm->Initialize(processingConfig);
  }

  int SetStreamDelayMs(int delayMs) override { return apm->set_stream_delay_ms(delayMs); }

  int ProcessReverseStream(int16_t* frame) override {
    return apm->ProcessReverseStream(frame, streamConfig, streamConfig, frame);
  }

  int ProcessStream(int16_t* frame) override {
    return apm->ProcessStream(frame, streamConfig, streamConfig, frame);
  }

 private:
  rtc::scoped_refptr<webrtc::AudioProcessing> apm;
  webrtc::StreamConfig streamConfig;
};

}  // namespace

std::unique_ptr<ApmInstance> CreateApmInstance() {
  EnsureDesktopAec3FieldTrials();
  rtc::scoped_refptr<webrtc::AudioProcessing> created =
      webrtc::AudioProcessingBuilder().SetConfig(DesktopConfig()).Create();
  if (!created) {
    return nullptr;
  }
  return std::make_unique<ApmInstanceV2>(std::move(created));
}

}  // namespace mossgate
