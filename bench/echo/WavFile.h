// Reads mono 16-bit PCM WAV files (what espeak-ng writes) as floats in [-1, 1), and writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MonoSound {
  int sampleRateHz = 0;
  std::vector<float> samples;
};

// Throws std::runtime_error naming the file when it is not a mono 16-bit PCM WAV.
MonoSound ReadMonoWav(const std::string& path);

// Throws std::runtime_error naming the file when it cannot be written.
void WriteMonoWav(const std::string& path, int sampleRateHz, const std::vector<int16_t>& samples);
