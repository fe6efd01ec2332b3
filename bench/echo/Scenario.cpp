// Builds the echo scenarios. Randomness comes from fixed-seed mt19937 with a hand-written
// Box-Muller transform, so the signals are identical on every run and every standard library.
#include "Scenario.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

namespace {

constexpr double kFarEndDbfs = -20.0;   // active level of the far-end signal
constexpr double kNearEndDbfs = -24.0;  // active level of near-end speech
constexpr double kEchoPathDb = -10.0;   // echo path gain (energy of the impulse response)
constexpr double kEchoDecayMs = 8.0;    // time constant of the impulse response's decay
// A room's reverberant tail carries this much less energy than its direct path: a loudspeaker
// and a microphone a hand's width apart, as on a laptop.
constexpr double kDirectToReverberantDb = 3.0;
// The soft clip's knee, relative to the far end's peak: compresses the peaks by about 4.4 dB.
constexpr double kPeakOverKnee = 1.5;
constexpr int kRoomNoiseDbfs = -70;
constexpr int kRoomRateHz = 16000;  // rooms' long responses make 48 kHz too slow for the bench

struct Timeline {
  double durationS;
  double measureAfterS;
  std::vector<Segment> doubleTalk;
  std::vector<Segment> nearEndOnly;
  std::optional<double> pathChangeS;
};

Timeline TimelineOf(const ScenarioSpec& spec) {
  if (spec.rt60Ms == 0) return {20.0, 5.0, {{9.0, 12.0}, {15.0, 17.0}}, {}, {}};
  // Drift runs last a minute past the near-end segments, so that the echo moves by 6 ms.
  return {spec.driftPpm != 0 ? 64.0 : 24.0,
          2.0,
          {{10.0, 13.0}},
          {{8.0, 10.0}},
          spec.pathChange ? std::optional(18.0) : std::nullopt};
}

double DbToGain(double db) { return std::pow(10.0, db / 20.0); }

class GaussianNoise {
 public:
  explicit GaussianNoise(uint32_t seed) : rng_(seed) {}
  double Next() {
    const double u1 = (double(rng_()) + 0.5) / 4294967296.0;
    const double u2 = (double(rng_()) + 0.5) / 4294967296.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
  }

 private:
  std::mt19937 rng_;
};

std::vector<float> Resample(const MonoSound& sound, int toRateHz) {
  int err = 0;
  SpeexResamplerState* st =
      speex_resampler_init(1, spx_uint32_t(sound.sampleRateHz), spx_uint32_t(toRateHz), 10, &err);
  if (st == nullptr) throw std::runtime_error("speex_resampler_init failed");
  std::vector<float> out(size_t(double(sound.samples.size()) * toRateHz / sound.sampleRateHz) + 64);
  spx_uint32_t inLen = spx_uint32_t(sound.samples.size());
  spx_uint32_t outLen = spx_uint32_t(out.size());
  speex_resampler_process_float(st, 0, sound.samples.data(), &inLen, out.data(), &outLen);
  speex_resampler_destroy(st);
  out.resize(outLen);
  return out;
}

// Scales a signal so that its loud 20 ms blocks (within 30 dB of the loudest) have the given RMS.
void NormalizeActiveLevel(std::vector<float>& x, int rateHz, double dbfs) {
  const size_t block = size_t(rateHz / 50);
  std::vector<double> energies;
  for (size_t i = 0; i + block <= x.size(); i += block) {
    double e = 0;
    for (size_t j = i; j < i + block; ++j) e += double(x[j]) * x[j];
    energies.push_back(e / double(block));
  }
  const double loudest = *std::max_element(energies.begin(), energies.end());
  double sum = 0;
  size_t count = 0;
  for (double e : energies) {
    if (e >= loudest * 1e-3) {
      sum += e;
      ++count;
    }
  }
  const double gain = DbToGain(dbfs) / std::sqrt(sum / double(count));
  for (float& v : x) v = float(v * gain);
}

std::vector<float> Looped(const std::vector<float>& source, size_t length) {
  std::vector<float> out(length);
  for (size_t i = 0; i < length; ++i) out[i] = source[i % source.size()];
  return out;
}

// White noise through a 100 Hz high-pass and a 500 Hz low-pass: roughly the long-term
// spectrum of speech (flat below 500 Hz, falling 6 dB per octave above).
std::vector<float> SpeechShapedNoise(size_t length, int rateHz) {
  GaussianNoise noise(1234);
  const double hpA = std::exp(-2.0 * std::numbers::pi * 100.0 / rateHz);
  const double lpA = std::exp(-2.0 * std::numbers::pi * 500.0 / rateHz);
  std::vector<float> out(length);
  double prevIn = 0, hp = 0, lp = 0;
  for (float& v : out) {
    const double in = noise.Next();
    hp = hpA * (hp + in - prevIn);
    prevIn = in;
    lp = (1 - lpA) * hp + lpA * lp;
    v = float(lp);
  }
  return out;
}

std::vector<float> ScaledToPathGain(const std::vector<double>& h) {
  double energy = 0;
  for (double v : h) energy += v * v;
  const double scale = DbToGain(kEchoPathDb) / std::sqrt(energy);
  std::vector<float> out(h.size());
  for (size_t n = 0; n < h.size(); ++n) out[n] = float(h[n] * scale);
  return out;
}

// A direct tap followed by exponentially decaying random reflections, at the echo path gain.
std::vector<float> EchoImpulseResponse(int rateHz) {
  GaussianNoise noise(99);
  std::vector<double> h(size_t(rateHz) * kEchoTailMs / 1000);
  for (size_t n = 0; n < h.size(); ++n) {
    const double decay = std::exp(-double(n) * 1000.0 / (kEchoDecayMs * rateHz));
    h[n] = (n == 0 ? 1.0 : 0.5 * noise.Next()) * decay;
  }
  return ScaledToPathGain(h);
}

// A direct tap, then a diffuse tail (Gaussian noise) decaying by 60 dB over the RT60, cut there,
// at the direct-to-reverberant ratio and the echo path gain. The seed makes rooms differ.
std::vector<float> RoomImpulseResponse(int rateHz, int rt60Ms, uint32_t seed) {
  GaussianNoise noise(seed);
  std::vector<double> h(size_t(rateHz) * size_t(rt60Ms) / 1000);
  const double decayPerSample = std::log(1000.0) / (double(rt60Ms) / 1000.0 * rateHz);
  double tail = 0;
  for (size_t n = 1; n < h.size(); ++n) {
    h[n] = noise.Next() * std::exp(-decayPerSample * double(n));
    tail += h[n] * h[n];
  }
  const double tailScale = std::sqrt(DbToGain(-kDirectToReverberantDb) / tail);
  for (size_t n = 1; n < h.size(); ++n) h[n] *= tailScale;
  h[0] = 1.0;
  return ScaledToPathGain(h);
}

// x delayed and filtered by h, tap by tap so that the inner loop vectorises.
std::vector<float> Echo(const std::vector<float>& x, const std::vector<float>& h, size_t delay) {
  std::vector<float> echo(x.size(), 0.0f);
  for (size_t k = 0; k < h.size(); ++k) {
    const float tap = h[k];
    for (size_t n = delay + k; n < x.size(); ++n) echo[n] += tap * x[n - delay - k];
  }
  return echo;
}

// The loudspeaker's soft clip, knee set from the signal's own peak.
double SoftClip(std::vector<float>& x) {
  float peak = 0;
  for (float v : x) peak = std::max(peak, std::abs(v));
  const double knee = peak / kPeakOverKnee;
  for (float& v : x) v = float(knee * std::tanh(v / knee));
  return 20 * std::log10(peak / (knee * std::tanh(kPeakOverKnee)));
}

// The loudspeaker's clock runs ppm faster than the far end's: resampled by (1 + ppm/1e6).
std::vector<float> Drifted(const std::vector<float>& x, int ppm) {
  int err = 0;
  SpeexResamplerState* st =
      speex_resampler_init_frac(1, spx_uint32_t(1000000 + ppm), 1000000, spx_uint32_t(kRoomRateHz),
                                spx_uint32_t(kRoomRateHz), 10, &err);
  if (st == nullptr) throw std::runtime_error("speex_resampler_init_frac failed");
  std::vector<float> out(x.size() + 1024, 0.0f);
  spx_uint32_t inLen = spx_uint32_t(x.size());
  spx_uint32_t outLen = spx_uint32_t(out.size());
  speex_resampler_skip_zeros(st);
  speex_resampler_process_float(st, 0, x.data(), &inLen, out.data(), &outLen);
  speex_resampler_destroy(st);
  out.resize(x.size());
  return out;
}

void Silence(std::vector<float>& x, const std::vector<Segment>& segments, int rateHz) {
  for (const Segment& seg : segments) {
    const size_t end = std::min(x.size(), size_t(seg.endS * rateHz));
    for (size_t n = size_t(seg.startS * rateHz); n < end; ++n) x[n] = 0.0f;
  }
}

// Near-end speech placed in the given segments, with 10 ms fades at both ends.
std::vector<float> NearEndTrack(const std::vector<float>& speech, size_t length, int rateHz,
                                std::vector<Segment> segments) {
  std::sort(segments.begin(), segments.end(),
            [](const Segment& a, const Segment& b) { return a.startS < b.startS; });
  std::vector<float> track(length, 0.0f);
  const size_t fade = size_t(rateHz / 100);
  size_t cursor = 0;
  for (const Segment& seg : segments) {
    const size_t begin = size_t(seg.startS * rateHz);
    const size_t end = std::min(length, size_t(seg.endS * rateHz));
    for (size_t n = begin; n < end; ++n) {
      const size_t edge = std::min(n - begin, end - 1 - n);
      const float ramp = edge < fade ? float(edge) / float(fade) : 1.0f;
      track[n] = ramp * speech[cursor++ % speech.size()];
    }
  }
  return track;
}

int16_t ToPcm16(double v) { return int16_t(std::clamp(std::lround(v * 32768.0), -32768L, 32767L)); }

const char* KindName(FarEndKind kind) { return kind == FarEndKind::Speech ? "speech" : "ssnoise"; }

}  // namespace

std::string ScenarioSpec::Name() const {
  std::string name = std::to_string(sampleRateHz / 1000) + "k-" + KindName(farEnd) + "-d" +
                     std::to_string(echoDelayMs) + "-n" + std::to_string(-noiseDbfs) + "-rep" +
                     std::to_string(ReportedDelayMs());
  if (rt60Ms > 0) name += "-rt" + std::to_string(rt60Ms);
  if (saturation) name += "-sat";
  if (driftPpm != 0)
    name += std::string("-drift") + (driftPpm > 0 ? "+" : "") + std::to_string(driftPpm);
  if (pathChange) name += "-change";
  if (roomSeed != ScenarioSpec{}.roomSeed) name += "-room" + std::to_string(roomSeed);
  return name;
}

int EchoTailMs(const ScenarioSpec& spec) { return spec.rt60Ms > 0 ? spec.rt60Ms : kEchoTailMs; }

std::vector<ScenarioSpec> AllScenarioSpecs() {
  std::vector<ScenarioSpec> specs;
  for (int rate : {48000, 16000})
    for (FarEndKind kind : {FarEndKind::Speech, FarEndKind::SpeechShapedNoise})
      for (int delay : {20, 60, 150})
        for (int noise : {-90, -60})
          for (bool reportTrue : {false, true})
            specs.push_back({rate, kind, delay, noise, reportTrue});
  const auto room = [&](int delay, bool reportTrue, int rt60, bool sat, int drift, bool change) {
    specs.push_back({kRoomRateHz, FarEndKind::Speech, delay, kRoomNoiseDbfs, reportTrue, rt60, sat,
                     drift, change});
  };
  for (int rt60 : {250, 500}) {
    for (int delay : {20, 60, 150, 300})
      for (bool reportTrue : {false, true}) room(delay, reportTrue, rt60, false, 0, false);
    for (bool reportTrue : {false, true}) room(150, reportTrue, rt60, true, 0, false);
    room(150, false, rt60, false, 0, true);
  }
  for (int drift : {100, -100}) room(150, false, 250, false, drift, false);
  room(300, false, 500, true, 100, true);  // everything at once
  return specs;
}

std::vector<ScenarioSpec> DevelopmentScenarioSpecs() {
  std::vector<ScenarioSpec> specs;
  for (int rate : {48000, 16000})
    for (FarEndKind kind : {FarEndKind::Speech, FarEndKind::SpeechShapedNoise})
      for (int delay : {40, 100})
        for (int noise : {-80, -65}) specs.push_back({rate, kind, delay, noise, false});
  const auto room = [&](int delay, int rt60, bool sat, int drift, bool change, uint32_t seed) {
    specs.push_back({kRoomRateHz, FarEndKind::Speech, delay, kRoomNoiseDbfs, false, rt60, sat,
                     drift, change, seed, seed + 1});
  };
  for (int rt60 : {300, 400})
    for (int delay : {40, 100, 200}) room(delay, rt60, false, 0, false, 7);
  room(100, 300, true, 0, false, 11);
  room(100, 400, false, 0, true, 11);
  for (int drift : {80, -80}) room(200, 300, false, drift, false, 13);
  return specs;
}

bool ShareEchoPath(const ScenarioSpec& a, const ScenarioSpec& b) {
  return a.sampleRateHz == b.sampleRateHz && a.farEnd == b.farEnd &&
         a.echoDelayMs == b.echoDelayMs && a.rt60Ms == b.rt60Ms && a.saturation == b.saturation &&
         a.driftPpm == b.driftPpm && a.pathChange == b.pathChange && a.roomSeed == b.roomSeed;
}

EchoPathSignals BuildEchoPathSignals(const ScenarioSpec& spec, const SpeechSources& sources) {
  const int rate = spec.sampleRateHz;
  const Timeline timeline = TimelineOf(spec);
  const size_t length = size_t(timeline.durationS * rate);
  const size_t delay = size_t(spec.echoDelayMs) * size_t(rate) / 1000;

  EchoPathSignals signals;
  signals.farEnd = spec.farEnd == FarEndKind::Speech
                       ? Looped(Resample(sources.farTalker, rate), length)
                       : SpeechShapedNoise(length, rate);
  NormalizeActiveLevel(signals.farEnd, rate, kFarEndDbfs);
  Silence(signals.farEnd, timeline.nearEndOnly, rate);
  std::vector<float> nearSpeech = Resample(sources.nearTalker, rate);
  NormalizeActiveLevel(nearSpeech, rate, kNearEndDbfs);
  std::vector<Segment> talking = timeline.doubleTalk;
  talking.insert(talking.end(), timeline.nearEndOnly.begin(), timeline.nearEndOnly.end());
  signals.nearEnd = NearEndTrack(nearSpeech, length, rate, talking);
  if (spec.rt60Ms == 0) {
    signals.echo = Echo(signals.farEnd, EchoImpulseResponse(rate), delay);
    return signals;
  }
  std::vector<float> played = signals.farEnd;
  if (spec.saturation) signals.loudspeakerCompressionDb = SoftClip(played);
  if (spec.driftPpm != 0) played = Drifted(played, spec.driftPpm);
  signals.echo = Echo(played, RoomImpulseResponse(rate, spec.rt60Ms, spec.roomSeed), delay);
  if (timeline.pathChangeS) {
    const std::vector<float> moved =
        Echo(played, RoomImpulseResponse(rate, spec.rt60Ms, spec.changedRoomSeed), delay);
    std::copy(moved.begin() + ptrdiff_t(*timeline.pathChangeS * rate), moved.end(),
              signals.echo.begin() + ptrdiff_t(*timeline.pathChangeS * rate));
  }
  return signals;
}

Scenario BuildScenario(const ScenarioSpec& spec, const EchoPathSignals& signals) {
  const size_t length = signals.farEnd.size();
  const Timeline timeline = TimelineOf(spec);
  Scenario s;
  s.spec = spec;
  s.doubleTalk = timeline.doubleTalk;
  s.nearEndOnly = timeline.nearEndOnly;
  s.pathChangeS = timeline.pathChangeS;
  s.measureAfterS = timeline.measureAfterS;
  s.loudspeakerCompressionDb = signals.loudspeakerCompressionDb;
  s.echo = signals.echo;
  s.nearEnd = signals.nearEnd;

  GaussianNoise background(7);
  const double noiseGain = DbToGain(spec.noiseDbfs);
  s.farEnd.resize(length);
  s.microphone.resize(length);
  for (size_t n = 0; n < length; ++n) {
    s.farEnd[n] = ToPcm16(signals.farEnd[n]);
    s.microphone[n] = ToPcm16(s.echo[n] + s.nearEnd[n] + noiseGain * background.Next());
  }
  return s;
}
