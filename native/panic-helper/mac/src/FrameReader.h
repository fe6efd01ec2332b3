// Assembles incoming frames (a 4-byte big-endian length, then that many payload bytes) from
// whatever pieces a non-blocking socket gives. The payload buffer is allocated at the frame's
// length when its header is complete, and filled in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace vigil {

class FrameReader {
 public:
  enum class Step { needMore, frame, invalidLength };

  explicit FrameReader(std::uint32_t maxLength) : limit(maxLength) {}

  // Where the next bytes go: the rest of the header, or the rest of the payload.
  std::span<std::uint8_t> space();
  // Takes `count` bytes just written into space(). After `frame`, payload() holds the frame until
  // the next call; after `invalidLength`, length() is the length announced and the stream is lost.
  Step advance(std::size_t count);

  std::string_view payload() const;
  std::uint32_t length() const { return announced; }

 private:
  const std::uint32_t limit;
  std::uint8_t header[4] = {};
  std::size_t received = 0;
  std::uint32_t announced = 0;
  // Left uninitialised: only what arrives is ever touched.
  std::unique_ptr<std::uint8_t[]> body;
  bool complete = false;
};

}  // namespace vigil
