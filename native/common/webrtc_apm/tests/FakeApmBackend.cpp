// The fake library behind ApmBackend.h: records each call and answers with the scripted code.
// Capture frames come back negated so that tests can tell processed output from input.
#include "FakeApmBackend.h"

#include <string>

#include "ApmBackend.h"

namespace mossgate {

namespace {

// Instances write each call into the one script that fakeApm() returns, so a test can steer and
// inspect instances it holds no pointer to. CreateApmInstance gives each a number, which tags its
// log entries and tells their calls apart. Initialize has to come before the stream calls because
// it sets the sample counts they log and work with; until then both counts are zero and frames
// stay untouched.
class FakeApmInstance final : public ApmInstance {
 public:
  explicit FakeApmInstance(int number) : name("#" + std::to_string(number)) {
    ++fakeApm().instancesAlive;
  }
  ~FakeApmInstance() override { --fakeApm().instancesAlive; }
  FakeApmInstance(const FakeApmInstance&) = delete;
  FakeApmInstance& operator=(const FakeApmInstance&) = delete;

  int Initialize(const StreamFormats& formats) override {
    // Counts cover all channels: 480 frames of 2 channels make 960 samples.
    samplesPerFrame = formats.capture.framesPerChannel * formats.capture.numChannels;
    reverseSamplesPerFrame = formats.reverse.framesPerChannel * formats.reverse.numChannels;
    Record("initialize", Describe(formats.capture) + " reverse " + Describe(formats.reverse));
    return fakeApm().initializeResult;
  }

  int SetStreamDelayMs(int delayMs) override {
    Record("delay", std::to_string(delayMs));
    // A refused delay is still logged, and any other delay is answered with 0.
    return delayMs == fakeApm().refusedDelayMs ? fakeApm().delayRefusal : 0;
  }

  int ProcessReverseStream(int16_t* frame) override {
    Record("reverse", std::to_string(reverseSamplesPerFrame));
    if (reverseSamplesPerFrame > 0) {
      frame[0] = 0x7777;  // the engine must not let this reach the caller
    }
    return fakeApm().reverseResult;
  }

  int ProcessStream(int16_t* frame) override {
    Record("capture", std::to_string(samplesPerFrame));
    for (size_t i = 0; i < samplesPerFrame; ++i) {
      // Frames are negated even when captureResult reports an error. The value -32768 comes back
      // unchanged, since 32768 does not fit in 16 bits.
      frame[i] = static_cast<int16_t>(-frame[i]);
    }
    return fakeApm().captureResult;
  }

 private:
  static std::string Describe(const FrameFormat& format) {
    return std::to_string(format.sampleRateHz) + "/" + std::to_string(format.numChannels) + "/" +
           std::to_string(format.framesPerChannel);
  }

  void Record(const std::string& call, const std::string& detail) const {
    fakeApm().calls.push_back(call + " " + name + " " + detail);
  }

  std::string name;
  size_t samplesPerFrame = 0;
  size_t reverseSamplesPerFrame = 0;
};

}  // namespace

FakeApmScript& fakeApm() {
  // Built on first use and shared by the whole process, so settings and counts carry over between
  // tests until reset.
  static FakeApmScript script;
  return script;
}

std::unique_ptr<ApmInstance> CreateApmInstance() {
  if (!fakeApm().yieldsInstance) {
    fakeApm().calls.push_back("create none");
    return nullptr;
  }
  // Incremented before use, so numbering starts at #1; a refused creation uses up no number.
  const int number = ++fakeApm().instancesCreated;
  fakeApm().calls.push_back("create #" + std::to_string(number));
  return std::make_unique<FakeApmInstance>(number);
}

}  // namespace mossgate
