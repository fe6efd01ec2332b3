// Reproducible echo scenarios: far-end signal, echo path, near-end speech (alone and in double
// talk) and background noise, mixed into the microphone signal that both echo cancellers receive.
// Two families: short linear paths, and rooms (reverberation, a saturating loudspeaker, clock
// drift, a path change).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "WavFile.h"

enum class FarEndKind { Speech, SpeechShapedNoise };

struct ScenarioSpec {
  int sampleRateHz = 48000;
  FarEndKind farEnd = FarEndKind::Speech;
  int echoDelayMs = 20;
  int noiseDbfs = -90;
  bool reportTrueDelay = false;
  // Room family only (rt60Ms > 0): reverberation time of the room response, soft saturation of
  // the loudspeaker, its clock's offset from the far end's, and a swap of the room response.
  int rt60Ms = 0;
  bool saturation = false;
  int driftPpm = 0;
  bool pathChange = false;
  // Seeds of the room's response and of the one it changes to: the development rooms are others.
  uint32_t roomSeed = 99;
  uint32_t changedRoomSeed = 2024;

  // e.g. "48k-speech-d60-n90-rep0", "16k-speech-d150-n70-rep0-rt500-sat-drift+100-change"
  std::string Name() const;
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
  std::vector<float> nearEnd;       // the near-end component alone (zero outside its segments)
  std::vector<Segment> doubleTalk;
  std::vector<Segment> nearEndOnly;  // the far end is silent
  std::optional<double> pathChangeS;
  double measureAfterS = 0;             // ERLE counts from here
  double loudspeakerCompressionDb = 0;  // how much the saturation lowers the far end's peak
};

struct SpeechSources {
  MonoSound farTalker;
  MonoSound nearTalker;
};

inline constexpr int kEchoTailMs = 40;  // the short path's impulse response after the delay

// What scenarios that differ only in noise level and reported delay share.
struct EchoPathSignals {
  std::vector<float> farEnd;
  std::vector<float> echo;
  std::vector<float> nearEnd;
  double loudspeakerCompressionDb = 0;
};

// How long the echo path lasts after the delay: what speexdsp's filter tail must cover.
int EchoTailMs(const ScenarioSpec& spec);

// Every short-path combination of rate, far-end kind, delay, noise level and reported delay,
// then the room scenarios; those that share their echo path signals are adjacent.
std::vector<ScenarioSpec> AllScenarioSpecs();
// What the canceller's configuration is tuned on, kept apart from the scenarios above so that
// they judge it unseen: other delays, rooms (their size and seeds), drift and talkers (given on
// the command line).
std::vector<ScenarioSpec> DevelopmentScenarioSpecs();
bool ShareEchoPath(const ScenarioSpec& a, const ScenarioSpec& b);

// The expensive part (resampling, convolution), done once per rate, far-end kind and delay.
EchoPathSignals BuildEchoPathSignals(const ScenarioSpec& spec, const SpeechSources& sources);
Scenario BuildScenario(const ScenarioSpec& spec, const EchoPathSignals& signals);
