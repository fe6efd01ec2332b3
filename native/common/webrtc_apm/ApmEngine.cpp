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

FrameFormat TenMsFormat(int32_t sampleRateHz, int32_t numChannels) {
  return {sampleRateHz, static_cast<size_t>(numChannels), static_cast<size_t>(sampleRateHz / 100)};
}

size_t SampleCount(const FrameFormat& format) {
  return format.framesPerChannel * format.numChannels;
}

void EnsurePositive(int32_t value, const char* name) {
  if (value <= 0) {
    throw std::invalid_argument(std::string("APM ") + name + " must be positive");
  }
}

}  // namespace

struct ApmEngine::Impl {
  ApmConfig config;
  std::unique_ptr<ApmInstance> apm;
  StreamFormats formats;
  // The far-end frame handed to the library, which writes its output there; sized once.
  std::vector<int16_t> reverseFrame;

  explicit Impl(ApmConfig initial)
      : config(initial),
        formats{TenMsFormat(initial.sampleRateHz, initial.numChannels),
                TenMsFormat(initial.reverseSampleRateHz.value_or(initial.sampleRateHz),
                            initial.reverseNumChannels.value_or(initial.numChannels))} {}

  void Recreate() {
    EnsurePositive(config.sampleRateHz, "sampleRateHz");
    EnsurePositive(config.numChannels, "numChannels");
    if (config.reverseSampleRateHz) {
      EnsurePositive(*config.reverseSampleRateHz, "reverseSampleRateHz");
    }
    if (config.reverseNumChannels) {
      EnsurePositive(*config.reverseNumChannels, "reverseNumChannels");
    }
    // The old instance stays until a new one exists, so a failed Reset leaves a working engine.
    std::unique_ptr<ApmInstance> created = CreateApmInstance();
    if (!created) {
      throw std::runtime_error("Failed to create WebRTC AudioProcessing instance");
    }
    apm = std::move(created);
    ThrowOnApmError(apm->Initialize(formats), "AudioProcessing::Initialize");
    SetStreamDelayMs(config.streamDelayMs);
  }

  void SetStreamDelayMs(int delayMs) {
    // Stored first: a delay the library refuses is applied again by the next Recreate.
    config.streamDelayMs = delayMs;
    ThrowOnApmError(apm->SetStreamDelayMs(delayMs), "AudioProcessing::set_stream_delay_ms");
  }

  static void EnsureFrameSize(size_t sampleCount, size_t expected, const char* operation) {
    if (sampleCount == expected) {
      return;
    }
    throw std::invalid_argument(std::string(operation) + " expected " + std::to_string(expected) +
                                " samples but received " + std::to_string(sampleCount));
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
  impl->reverseFrame.resize(ReverseSamplesPerFrame());
}

ApmEngine::~ApmEngine() = default;

void ApmEngine::Reset() { impl->Recreate(); }

void ApmEngine::SetStreamDelayMs(int delayMs) { impl->SetStreamDelayMs(delayMs); }

void ApmEngine::ProcessReverseStream(const int16_t* samples, size_t sampleCount) {
  Impl::EnsureFrameSize(sampleCount, ReverseSamplesPerFrame(), "ProcessReverseStream");
  impl->ProcessReverse(samples);
}

std::vector<int16_t> ApmEngine::ProcessCaptureStream(const int16_t* samples,
                                                     size_t sampleCount) const {
  Impl::EnsureFrameSize(sampleCount, SamplesPerFrame(), "ProcessCaptureStream");
  std::vector<int16_t> result(samples, samples + sampleCount);
  impl->ProcessCapture(result.data());
  return result;
}

void ApmEngine::ProcessReverseStreamBytes(const void* bytes, size_t byteCount) {
  if (byteCount != ReverseBytesPerFrame()) {
    throw std::invalid_argument("ProcessReverseStream expected " +
                                std::to_string(ReverseBytesPerFrame()) + " bytes but received " +
                                std::to_string(byteCount));
  }
  impl->ProcessReverse(bytes);
}

void ApmEngine::ProcessCaptureStreamInPlace(int16_t* samples, size_t sampleCount) {
  Impl::EnsureFrameSize(sampleCount, SamplesPerFrame(), "ProcessCaptureStream");
  impl->ProcessCapture(samples);
}

size_t ApmEngine::SamplesPerFrame() const { return SampleCount(impl->formats.capture); }

size_t ApmEngine::BytesPerFrame() const { return SamplesPerFrame() * sizeof(int16_t); }

size_t ApmEngine::ReverseSamplesPerFrame() const { return SampleCount(impl->formats.reverse); }

size_t ApmEngine::ReverseBytesPerFrame() const {
  return ReverseSamplesPerFrame() * sizeof(int16_t);
}

}  // namespace mossgate
