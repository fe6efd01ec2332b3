// Builds the echo scenarios. Randomness comes from fixed-seed mt19937 with a hand-written
// Box-Muller transform, so the signals are identical on every run and every standard library.
#include "scenario.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

namespace {

// Synthesizes the far-end, echo and near-end tracks as floats, then mixes them with background
// noise and quantizes the result to 16-bit samples. BuildEchoPathSignals does the resampling,
// levelling and convolution; BuildScenario takes its result and adds what depends on the noise
// level. One EchoPathSignals can serve consecutive specs for as long as ShareEchoPath holds
// between them. Every noise generator is a local with its own fixed seed, so no random state
// passes from one call to the next.
constexpr double kFarEndDbfs = -20.0;    // active level of the far-end signal
constexpr double kNearEndDbfs = -24.0;   // active level of near-end speech
constexpr double kEchoPathDb = -10.0;    // echo path gain (energy of the impulse response)
constexpr double kEchoDecayMs = 8.0;     // time constant of the impulse response's decay
// In seconds. Both segments start after kMeasureAfterSeconds, leaving echo without near-end speech
// at 5 to 9, 12 to 15 and 17 to 20 s.
const std::vector<Segment> kDoubleTalk = {{9.0, 12.0}, {15.0, 17.0}};

// Amplitude gain, hence the divisor 20: -20 dB gives 0.1.
double DbToGain(double db) { return std::pow(10.0, db / 20.0); }

class GaussianNoise {
 public:
  explicit GaussianNoise(uint32_t seed) : rng_(seed) {}
  double Next() {
    // The half step keeps u1 strictly between 0 and 1, so the logarithm below never sees zero.
    // Separate statements also fix which draw becomes u1 and which u2.
    const double u1 = (double(rng_()) + 0.5) / 4294967296.0;
    const double u2 = (double(rng_()) + 0.5) / 4294967296.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
  }

 private:
  std::mt19937 rng_;
};

std::vector<float> Resample(const MonoSound& sound, int toRateHz) {
  int err = 0;
  SpeexResamplerState* st = speex_resampler_init(1, spx_uint32_t(sound.sampleRateHz),
                                                 spx_uint32_t(toRateHz), 10, &err);
  if (st == nullptr) throw std::runtime_error("speex_resampler_init failed");
  // The expected output length plus 64 samples of headroom: one second at 22050 Hz going to 48000
  // Hz gets 48064.
  std::vector<float> out(size_t(double(sound.samples.size()) * toRateHz / sound.sampleRateHz) + 64);
  spx_uint32_t inLen = spx_uint32_t(sound.samples.size());
  // Holds the capacity on entry and the number of samples written on return, which the resize
  // below trims to.
  spx_uint32_t outLen = spx_uint32_t(out.size());
  speex_resampler_process_float(st, 0, sound.samples.data(), &inLen, out.data(), &outLen);
  speex_resampler_destroy(st);
  out.resize(outLen);
  return out;
}

// Scales a signal so that its loud 20 ms blocks (within 30 dB of the loudest) have the given RMS.
void NormalizeActiveLevel(std::vector<float>& x, int rateHz, double dbfs) {
  // 960 samples at 48 kHz. A tail shorter than one block is left out of the measurement but is
  // still scaled.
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
    // The energies are mean squares, so 30 dB down is a factor of 1e-3. Skipping quieter blocks
    // keeps pauses in speech from raising the gain.
    if (e >= loudest * 1e-3) {
      sum += e;
      ++count;
    }
  }
  const double gain = DbToGain(dbfs) / std::sqrt(sum / double(count));
  for (float& v : x) v = float(v * gain);
}

// Repeats the source from its start until the length is filled; the source must not be empty.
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
    // Needs the previous input, so prevIn may be updated only after this line.
    hp = hpA * (hp + in - prevIn);
    prevIn = in;
    lp = (1 - lpA) * hp + lpA * lp;
    v = float(lp);
  }
  return out;
}

// A direct tap followed by exponentially decaying random reflections, at the echo path gain.
std::vector<float> EchoImpulseResponse(int rateHz) {
  GaussianNoise noise(99);
  const size_t length = size_t(rateHz) * kEchoTailMs / 1000;
  std::vector<double> h(length);
  double energy = 0;
  for (size_t n = 0; n < length; ++n) {
    // n * 1000 / rateHz is the time in ms, so the amplitude falls to 1/e after 8 ms, which is tap
    // 384 at 48 kHz.
    const double decay = std::exp(-double(n) * 1000.0 / (kEchoDecayMs * rateHz));
    h[n] = (n == 0 ? 1.0 : 0.5 * noise.Next()) * decay;
    energy += h[n] * h[n];
  }
  // Makes the squares of the taps sum to 0.1, that is -10 dB, whatever the rate or the random
  // reflections.
  const double scale = DbToGain(kEchoPathDb) / std::sqrt(energy);
  std::vector<float> out(length);
  for (size_t n = 0; n < length; ++n) out[n] = float(h[n] * scale);
  return out;
}

std::vector<float> Echo(const std::vector<float>& far, const std::vector<float>& h, size_t delay) {
  std::vector<float> echo(far.size(), 0.0f);
  // Output before the delay stays zero because no far-end sample has arrived yet.
  for (size_t n = delay; n < far.size(); ++n) {
    // Limits the sum to samples that exist: one tap at n == delay, two at the next sample, and the
    // full response once enough history is there.
    const size_t taps = std::min(h.size(), n - delay + 1);
    const float* x = far.data() + (n - delay);
    float acc = 0;
    for (size_t k = 0; k < taps; ++k) acc += h[k] * x[-ptrdiff_t(k)];
    echo[n] = acc;
  }
  return echo;
}

// Near-end speech placed in the double-talk segments, with 10 ms fades at both ends.
std::vector<float> NearEndTrack(const std::vector<float>& speech, size_t length, int rateHz) {
  std::vector<float> track(length, 0.0f);
  const size_t fade = size_t(rateHz / 100);
  // Runs on across segments, so the second one continues the speech where the first stopped,
  // wrapping at its end.
  size_t cursor = 0;
  for (const Segment& seg : kDoubleTalk) {
    const size_t begin = size_t(seg.startS * rateHz);
    const size_t end = std::min(length, size_t(seg.endS * rateHz));
    for (size_t n = begin; n < end; ++n) {
      // Distance to the nearer end of the segment. It is 0 at the first and last sample, so the
      // track starts and stops at silence; the ramp reaches 1 after 480 samples at 48 kHz.
      const size_t edge = std::min(n - begin, end - 1 - n);
      const float ramp = edge < fade ? float(edge) / float(fade) : 1.0f;
      track[n] = ramp * speech[cursor++ % speech.size()];
    }
  }
  return track;
}

int16_t ToPcm16(double v) {
  // Full scale 1.0 rounds to 32768, one above the int16_t range, so clamping must come before the
  // narrowing cast.
  return int16_t(std::clamp(std::lround(v * 32768.0), -32768L, 32767L));
}

const char* KindName(FarEndKind kind) {
  return kind == FarEndKind::Speech ? "speech" : "ssnoise";
}

}  // namespace

// The noise level is negated to avoid a double dash: -60 becomes "n60".
std::string ScenarioSpec::Name() const {
  return std::to_string(sampleRateHz / 1000) + "k-" + KindName(farEnd) + "-d" +
         std::to_string(echoDelayMs) + "-n" + std::to_string(-noiseDbfs) + "-rep" +
         std::to_string(ReportedDelayMs());
}

std::vector<ScenarioSpec> AllScenarioSpecs() {
  std::vector<ScenarioSpec> specs;
  // Yields 48 specs. Noise and reported delay must stay the innermost loops: they form the runs of
  // four that share one echo path.
  for (int rate : {48000, 16000})
    for (FarEndKind kind : {FarEndKind::Speech, FarEndKind::SpeechShapedNoise})
      for (int delay : {20, 60, 150})
        for (int noise : {-90, -60})
          for (bool reportTrue : {false, true})
            specs.push_back({rate, kind, delay, noise, reportTrue});
  return specs;
}

// Compares exactly the spec fields that BuildEchoPathSignals reads; a field it starts to use must
// be added here, or signals would be reused for the wrong spec.
bool ShareEchoPath(const ScenarioSpec& a, const ScenarioSpec& b) {
  return a.sampleRateHz == b.sampleRateHz && a.farEnd == b.farEnd && a.echoDelayMs == b.echoDelayMs;
}

EchoPathSignals BuildEchoPathSignals(const ScenarioSpec& spec, const SpeechSources& sources) {
  const int rate = spec.sampleRateHz;
  const size_t length = size_t(kScenarioSeconds * rate);

  EchoPathSignals signals;
  signals.farEnd = spec.farEnd == FarEndKind::Speech
                       ? Looped(Resample(sources.farTalker, rate), length)
                       : SpeechShapedNoise(length, rate);
  // Must precede Echo, so that the echo level follows from the normalized far end and the path
  // gain.
  NormalizeActiveLevel(signals.farEnd, rate, kFarEndDbfs);
  std::vector<float> nearSpeech = Resample(sources.nearTalker, rate);
  NormalizeActiveLevel(nearSpeech, rate, kNearEndDbfs);
  // The delay in samples: 20 ms at 16 kHz is 320.
  signals.echo = Echo(signals.farEnd, EchoImpulseResponse(rate),
                      size_t(spec.echoDelayMs) * size_t(rate) / 1000);
  signals.nearEnd = NearEndTrack(nearSpeech, length, rate);
  return signals;
}

Scenario BuildScenario(const ScenarioSpec& spec, const EchoPathSignals& signals) {
  const size_t length = signals.farEnd.size();
  Scenario s;
  s.spec = spec;
  s.doubleTalk = kDoubleTalk;
  s.echo = signals.echo;
  s.nearEnd = signals.nearEnd;

  // The same seed for each scenario, so those of equal length differ only in the gain of the
  // noise, not in its waveform.
  GaussianNoise background(7);
  const double noiseGain = DbToGain(spec.noiseDbfs);
  s.farEnd.resize(length);
  s.microphone.resize(length);
  for (size_t n = 0; n < length; ++n) {
    s.farEnd[n] = ToPcm16(signals.farEnd[n]);
    // Summed in floating point and rounded once. Noise at -90 dBFS has an RMS of about one 16-bit
    // step, so rounding the parts separately would distort it.
    s.microphone[n] = ToPcm16(s.echo[n] + s.nearEnd[n] + noiseGain * background.Next());
  }
  return s;
}
