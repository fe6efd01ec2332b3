// libFuzzer target: extractAudioData over arbitrary buffer lists (counts, sizes, channel counts,
// missing data), each buffer backed by no more bytes than it claims.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SCKAudioCapture.h"

namespace {

// Reads little pieces off the front of the input; zeros once it runs out.
struct InputReader {
  const uint8_t* data;
  size_t size;

  template <typename T>
  T take() {
    T value{};
    size_t n = size < sizeof(T) ? size : sizeof(T);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader input{data, size};
  const int64_t formatTag = input.take<uint8_t>() % 3;
  const size_t bufferCount = input.take<uint8_t>() % 9;
  std::vector<std::vector<uint8_t>> storage(bufferCount);
  std::vector<sysaudio_relay::AudioBuffer> buffers(bufferCount);
  for (size_t i = 0; i < bufferCount; ++i) {
    const uint8_t shape = input.take<uint8_t>();
    const size_t length = input.take<uint16_t>() % 2048;
    buffers[i].numberChannels = input.take<uint8_t>() % 4;
    storage[i].resize(length);
    for (auto& byte : storage[i]) byte = input.take<uint8_t>();
    buffers[i].dataByteSize = static_cast<uint32_t>(length);
    buffers[i].data = (shape & 1) ? nullptr : storage[i].data();
  }
  std::vector<uint8_t> interleaved;
  const auto block = sysaudio_relay::extractAudioData(buffers, formatTag, interleaved);
  // Whatever comes out is a whole number of samples for every listed buffer.
  const size_t bytesPerSample = formatTag == 2 ? 4 : 2;
  if (bufferCount > 1 && block.size() % (bufferCount * bytesPerSample) != 0) __builtin_trap();
  return 0;
}
