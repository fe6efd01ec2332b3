// Reads mono 16-bit PCM WAV files (what espeak-ng writes) as floats in [-1, 1).
#pragma once

#include <string>
#include <vector>

struct MonoSound {
  int sampleRateHz = 0;
  std::vector<float> samples;
};

// Throws std::runtime_error naming the file when it is not a mono 16-bit PCM WAV.
MonoSound ReadMonoWav(const std::string& path);
