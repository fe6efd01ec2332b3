// A deterministic voice-like test signal: voiced syllables of varying pitch and formants with
// pauses between them, so that a noise suppressor does not take it for stationary noise.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace mossgate {

// Builds each sample as a sum of harmonics of one pitch, shaped by a smooth envelope. Next() plays
// a syllable and then its pause, and calls StartSyllable() for fresh random values once both are
// used up. Samples depend only on the constructor arguments and on how many were drawn before, so
// mixing Next() and NextFrame() continues the same signal.
class SpeechLikeSignal {
 public:
  SpeechLikeSignal(int sampleRateHz, uint32_t seed, double peakLevel)
      : rate(sampleRateHz), random(seed), peak(peakLevel) {
    StartSyllable();
  }

  int16_t Next() {
    // At 16000 Hz, a 200 ms syllable and a 100 ms pause give 3200 + 1600 samples before the next
    // draw.
    if (position == syllableLength + pauseLength) {
      StartSyllable();
    }
    double value = 0.0;
    if (position < syllableLength) {
      // The squared sine starts at 0, reaches 1 mid-syllable and falls back towards 0, so
      // syllables join their pauses without a click.
      const double envelope = std::pow(std::sin(kPi * position / syllableLength), 2);
      phase += 2.0 * kPi * pitchHz / rate;
      for (size_t k = 0; k < harmonicGains.size(); ++k) {
        value += harmonicGains[k] * std::sin(static_cast<double>(k + 1) * phase);
      }
      // The gains sum to 1, so the magnitude stays within peak * 32767; a peak above 1 could
      // overflow the 16-bit result.
      value *= envelope * peak * 32767.0;
    }
    ++position;
    return static_cast<int16_t>(std::lround(value));
  }

  std::vector<int16_t> NextFrame(size_t samples) {
    std::vector<int16_t> frame(samples);
    for (int16_t& sample : frame) {
      sample = Next();
    }
    return frame;
  }

 private:
  static constexpr double kPi = 3.14159265358979323846;

  void StartSyllable() {
    std::uniform_real_distribution<double> pitch(100.0, 220.0);
    std::uniform_real_distribution<double> firstFormant(300.0, 900.0);
    std::uniform_real_distribution<double> secondFormant(900.0, 2500.0);
    std::uniform_int_distribution<int> syllableMs(120, 300);
    std::uniform_int_distribution<int> pauseMs(30, 150);
    // The order of the draws is part of the signal: swapping them changes the output for a given
    // seed.
    pitchHz = pitch(random);
    const double f1 = firstFormant(random);
    const double f2 = secondFormant(random);
    syllableLength = static_cast<long>(syllableMs(random)) * rate / 1000;
    pauseLength = static_cast<long>(pauseMs(random)) * rate / 1000;
    position = 0;
    harmonicGains.clear();
    double total = 0.0;
    // A 200 Hz pitch gives 19 harmonics, 200 to 3800 Hz; entry k holds harmonic k + 1.
    for (double f = pitchHz; f < 4000.0; f += pitchHz) {
      // Two bell curves around the formants, plus a floor that keeps every harmonic audible and
      // the total above zero.
      const double gain = std::exp(-std::pow((f - f1) / 150.0, 2)) +
                          0.6 * std::exp(-std::pow((f - f2) / 250.0, 2)) + 0.05;
      harmonicGains.push_back(gain);
      total += gain;
    }
    for (double& gain : harmonicGains) {
      gain /= total;
    }
  }

  int rate;
  std::mt19937 random;
  double peak;
  double pitchHz = 0.0;
  double phase = 0.0;
  long syllableLength = 0;
  long pauseLength = 0;
  long position = 0;
  std::vector<double> harmonicGains;
};

}  // namespace mossgate
