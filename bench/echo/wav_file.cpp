// Minimal RIFF/WAVE reader: walks the chunks, takes "fmt " and "data", nothing else.
#include "wav_file.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// Decodes a WAV file held in memory into float samples. ReadMonoWav loads all bytes, walks the
// chunks, takes the rate from the format chunk and returns once the data chunk is converted. The
// little-endian helpers assemble fields byte by byte, so alignment and host byte order don't
// matter.
uint32_t ReadLe32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t ReadLe16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

MonoSound ReadMonoWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
  const auto fail = [&](const char* why) { throw std::runtime_error(path + ": " + why); };
  // A file that can't be opened yields no bytes and also fails here.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    fail("not a RIFF/WAVE file");
  }
  MonoSound sound;
  bool haveFormat = false;
  size_t pos = 12;
  // Requiring a whole chunk header keeps the subtraction in the size clip from wrapping.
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
      // An odd last byte is dropped.
      sound.samples.resize(size / 2);
      for (size_t i = 0; i < sound.samples.size(); ++i) {
        sound.samples[i] = float(int16_t(ReadLe16(body + 2 * i))) / 32768.0f;
      }
      return sound;
    }
    // Chunks are padded to even length: size 5 advances 14 bytes.
    pos += 8 + size + (size & 1);
  }
  fail("no data chunk");
  return sound;
}
