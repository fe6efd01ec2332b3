// The incoming frame assembly: see FrameReader.h.
#include "FrameReader.h"

namespace vigil {

std::span<std::uint8_t> FrameReader::space() {
  // The finished payload is released here rather than in advance(), so a view taken from payload()
  // stays valid until more room is asked for.
  if (complete) {
    complete = false;
    received = 0;
    body.reset();
  }
  // Ends at the header's last byte, so advance() meets a total of exactly 4 before payload bytes
  // arrive.
  if (received < sizeof header) return {header + received, sizeof header - received};
  return {body.get() + (received - sizeof header), announced - (received - sizeof header)};
}

FrameReader::Step FrameReader::advance(std::size_t count) {
  received += count;
  if (received == sizeof header) {
    // Header bytes 00 00 01 02 announce 258, so the frame is whole at 262 bytes received.
    announced = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    if (announced == 0 || announced > limit) return Step::invalidLength;
    body = std::make_unique_for_overwrite<std::uint8_t[]>(announced);
    return Step::needMore;
  }
  if (received < sizeof header || received < sizeof header + announced) return Step::needMore;
  complete = true;
  return Step::frame;
}

std::string_view FrameReader::payload() const {
  return {reinterpret_cast<const char *>(body.get()), announced};
}

}  // namespace vigil
