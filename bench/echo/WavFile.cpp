// Minimal RIFF/WAVE reader (walks the chunks, takes "fmt " and "data", nothing else) and writer.
#include "WavFile.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// Loads a sound by reading the whole file into memory and walking its chunks up to the first data
// chunk, and saves one by building header and samples in a string that is written in one go. Both
// directions handle integers byte by byte, low byte first, so the result does not depend on the
// host's byte order.
uint32_t ReadLe32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t ReadLe16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

void PutLe(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

}  // namespace

MonoSound ReadMonoWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
  const auto fail = [&](const char* why) { throw std::runtime_error(path + ": " + why); };
  // The size test comes first to keep the comparisons in bounds; a file that cannot be opened
  // yields no bytes and fails here too.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    fail("not a RIFF/WAVE file");
  }
  MonoSound sound;
  bool haveFormat = false;
  size_t pos = 12;
  // A full 8-byte chunk header must remain, which also keeps the size subtraction below from
  // wrapping.
  while (pos + 8 <= bytes.size()) {
    const unsigned char* chunk = bytes.data() + pos;
    // espeak-ng may leave the size of a streamed data chunk at its maximum; clip it to the file.
    const size_t size = std::min<size_t>(ReadLe32(chunk + 4), bytes.size() - pos - 8);
    const unsigned char* body = chunk + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      if (ReadLe16(body) != 1 || ReadLe16(body + 2) != 1 || ReadLe16(body + 14) != 16) {
        fail("only mono 16-bit PCM is supported");
      }
      sound.sampleRateHz = int(ReadLe32(body + 4));
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) fail("data chunk before fmt chunk");
      sound.samples.resize(size / 2);
      for (size_t i = 0; i < sound.samples.size(); ++i) {
        // The cast restores the sign: 0x8000 becomes -32768 and so -1.0.
        sound.samples[i] = float(int16_t(ReadLe16(body + 2 * i))) / 32768.0f;
      }
      return sound;
    }
    // Chunks are padded to even length: a 5-byte body advances by 8 + 5 + 1 = 14.
    pos += 8 + size + (size & 1);
  }
  fail("no data chunk");
  return sound;
}

void WriteMonoWav(const std::string& path, int sampleRateHz, const std::vector<int16_t>& samples) {
  const uint32_t dataBytes = uint32_t(samples.size() * 2);
  std::string bytes = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the
  // data header make 36.
  PutLe(bytes, 36 + dataBytes, 4);
  bytes += "WAVEfmt ";
  PutLe(bytes, 16, 4);
  PutLe(bytes, 1, 2);  // PCM
  PutLe(bytes, 1, 2);  // mono
  PutLe(bytes, uint32_t(sampleRateHz), 4);
  PutLe(bytes, uint32_t(sampleRateHz) * 2, 4);
  PutLe(bytes, 2, 2);
  PutLe(bytes, 16, 2);
  bytes += "data";
  PutLe(bytes, dataBytes, 4);
  for (int16_t v : samples) PutLe(bytes, uint16_t(v), 2);
  std::ofstream out(path, std::ios::binary);
  if (!out.write(bytes.data(), std::streamsize(bytes.size()))) {
    throw std::runtime_error(path + ": cannot write");
  }
}
