// The engine's rules that hold for every library release: argument checks, the frame rule,
// the stored stream delay and the error texts. The library calls go through ApmBackend.h.
#include "ApmEngine.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "ApmBackend.h"

namespace mossgate {

namespace {

std::string DescribeApmError(int code, const char* call) {
  return std::string(call) + " failed with error code " + std::to_string(code);
}

void ThrowOnApmError(int code, const char* call) {
  if (code != 0) {
    throw std::runtime_error(DescribeApmError(code, call));
  }
}

}  // namespace

struct ApmEngine::Impl {
  ApmConfig config;
  std::unique_ptr<ApmInstance> apm;
  FrameFormat streamConfig;
  // The far-end frame handed to the library, which writes its output there; sized once.
  std::vector<int16_t> reverseFrame;

  explicit Impl(ApmConfig initial)
      : config(initial),
        streamConfig{initial.sampleRateHz, static_cast<size_t>(initial.numChannels),
                     static_cast<size_t>(initial.sampleRateHz / 100)} {}

  void Recreate() {
    if (config.sampleRateHz <= 0) {
      throw std::invalid_argument("APM sampleRateHz must be positive");
    }
    if (config.numChannels <= 0) {
      throw std::invalid_argument("APM numChannels must be positive");
    }
    // The old instance stays until a new one exists, so a failed Reset leaves a working engine.
    std::unique_ptr<ApmInstance> created = CreateApmInstance();
    if (!created) {
      throw std::runtime_error("Failed to create WebRTC AudioProcessing instance");
    }
    apm = std::move(created);
    ThrowOnApmError(apm->Initialize(streamConfig), "AudioProcessing::Initialize");
    SetStreamDelayMs(config.streamDelayMs);
  }

  void SetStreamDelayMs(int delayMs) {
    // Stored first: a delay the library refuses is applied again by the next Recreate.
    config.streamDelayMs = delayMs;
    ThrowOnApmError(apm->SetStreamDelayMs(delayMs), "AudioProcessing::set_stream_delay_ms");
  }

  size_t SamplesPerFrame() const {
    return streamConfig.framesPerChannel * streamConfig.numChannels;
  }

  void EnsureFrameSize(size_t sampleCount, const char* operation) const {
    if (sampleCount == SamplesPerFrame()) {
      return;
    }
    throw std::invalid_argument(std::string(operation) + " expected " +
                                std::to_string(SamplesPerFrame()) + " samples but received " +
                                std::to_string(sampleCount));
  }

  // Takes a frame whose length has been checked.
  void ProcessReverse(const void* frame) {
    std::copy_n(static_cast<const unsigned char*>(frame), reverseFrame.size() * sizeof(int16_t),
                reinterpret_cast<unsigned char*>(reverseFrame.data()));
    ThrowOnApmError(apm->ProcessReverseStream(reverseFrame.data()),
                    "AudioProcessing::ProcessReverseStream");
  }

  void ProcessCapture(int16_t* frame) const {
    ThrowOnApmError(apm->ProcessStream(frame), "AudioProcessing::ProcessStream");
  }
};

ApmEngine::ApmEngine(ApmConfig config) : impl(std::make_unique<Impl>(config)) {
  impl->Recreate();
  // Only now: a format the library refuses must not first cost a frame of memory.
  impl->reverseFrame.resize(impl->SamplesPerFrame());
}

ApmEngine::~ApmEngine() = default;

void ApmEngine::Reset() { impl->Recreate(); }

void ApmEngine::SetStreamDelayMs(int delayMs) { impl->SetStreamDelayMs(delayMs); }

void ApmEngine::ProcessReverseStream(const int16_t* samples, size_t sampleCount) {
  impl->EnsureFrameSize(sampleCount, "ProcessReverseStream");
  impl->ProcessReverse(samples);
}

std::vector<int16_t> ApmEngine::ProcessCaptureStream(const int16_t* samples,
                                                     size_t sampleCount) const {
  impl->EnsureFrameSize(sampleCount, "ProcessCaptureStream");
  std::vector<int16_t> result(samples, samples + sampleCount);
  impl->ProcessCapture(result.data());
  return result;
}

void ApmEngine::ProcessReverseStreamBytes(const void* bytes, size_t byteCount) {
  if (byteCount != BytesPerFrame()) {
    throw std::invalid_argument("ProcessReverseStream expected " + std::to_string(BytesPerFrame()) +
                                " bytes but received " + std::to_string(byteCount));
  }
  impl->ProcessReverse(bytes);
}

void ApmEngine::ProcessCaptureStreamInPlace(int16_t* samples, size_t sampleCount) {
  impl->EnsureFrameSize(sampleCount, "ProcessCaptureStream");
  impl->ProcessCapture(samples);
}

size_t ApmEngine::SamplesPerFrame() const { return impl->SamplesPerFrame(); }

size_t ApmEngine::BytesPerFrame() const { return SamplesPerFrame() * sizeof(int16_t); }

}  // namespace mossgate
