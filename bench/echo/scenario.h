// Reproducible echo scenarios: far-end signal, echo path, double-talk near-end speech and
// background noise, mixed into the microphone signal that both echo cancellers receive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wav_file.h"

enum class FarEndKind { Speech, SpeechShapedNoise };

struct ScenarioSpec {
  int sampleRateHz = 48000;
  FarEndKind farEnd = FarEndKind::Speech;
  int echoDelayMs = 20;
  int noiseDbfs = -90;
  bool reportTrueDelay = false;

  std::string Name() const;         // e.g. "48k-speech-d60-n90-rep0"
  int ReportedDelayMs() const { return reportTrueDelay ? echoDelayMs : 0; }
};

struct Segment {
  double startS = 0;
  double endS = 0;
  bool Contains(double t) const { return t >= startS && t < endS; }
};

struct Scenario {
  ScenarioSpec spec;
  std::vector<int16_t> farEnd;      // the reverse stream
  std::vector<int16_t> microphone;  // echo + near-end + noise, the capture stream
  std::vector<float> echo;          // the echo component alone
  std::vector<float> nearEnd;       // the near-end component alone (zero outside double talk)
  std::vector<Segment> doubleTalk;
};

struct SpeechSources {
  MonoSound farTalker;
  MonoSound nearTalker;
};

// The timeline shared by every scenario.
inline constexpr double kScenarioSeconds = 20.0;
inline constexpr double kMeasureAfterSeconds = 5.0;
inline constexpr int kEchoTailMs = 40;  // length of the decaying impulse response after the delay

// What scenarios that differ only in noise level and reported delay share.
struct EchoPathSignals {
  std::vector<float> farEnd;
  std::vector<float> echo;
  std::vector<float> nearEnd;
};

// Every combination of rate, far-end kind, delay, noise level and reported delay; those that
// share their echo path signals are adjacent.
std::vector<ScenarioSpec> AllScenarioSpecs();
bool ShareEchoPath(const ScenarioSpec& a, const ScenarioSpec& b);

// The expensive part (resampling, convolution), done once per rate, far-end kind and delay.
EchoPathSignals BuildEchoPathSignals(const ScenarioSpec& spec, const SpeechSources& sources);
Scenario BuildScenario(const ScenarioSpec& spec, const EchoPathSignals& signals);
