// Our echo canceller: mossgate::ApmEngine, told the reported delay once at construction, fed
// the reverse frame and then the capture frame, as the host application does.
#include "ApmEngine.h"
#include "OurCanceller.h"

namespace {

class ApmCanceller final : public EchoCanceller {
 public:
  explicit ApmCanceller(const ScenarioSpec& spec)
      : engine_({spec.sampleRateHz, 1, spec.ReportedDelayMs()}) {}

  std::vector<int16_t> ProcessFrame(std::span<const int16_t> farEnd,
                                    std::span<const int16_t> microphone) override {
    engine_.ProcessReverseStream(farEnd.data(), farEnd.size());
    return engine_.ProcessCaptureStream(microphone.data(), microphone.size());
  }

 private:
  mossgate::ApmEngine engine_;
};

}  // namespace

std::unique_ptr<EchoCanceller> MakeOurCanceller(const ScenarioSpec& spec) {
  return std::make_unique<ApmCanceller>(spec);
}
