// Client side of the watchdog's socket: frames of a 4-byte big-endian length and JSON text.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class FrameSocket {
 public:
  // Retries until the socket accepts or the time is up; throws std::runtime_error then.
  static FrameSocket Connect(const std::string& path, double timeoutMs);
  explicit FrameSocket(int fd) : fd_(fd) {}
  FrameSocket(FrameSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FrameSocket& operator=(FrameSocket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  FrameSocket(const FrameSocket&) = delete;
  FrameSocket& operator=(const FrameSocket&) = delete;
  ~FrameSocket();

  void Send(const nlohmann::json& message) { SendPayload(message.dump()); }
  void SendPayload(std::string_view payload);
  // The next frame's JSON, or none when nothing arrives in time.
  std::optional<nlohmann::json> Receive(double timeoutMs);
  // Receives until a message of the given type arrives; throws when the time is up.
  nlohmann::json Expect(const std::string& type, double timeoutMs);

 private:
  int fd_;
};

// Writes all bytes, retrying short writes; throws on failure.
void WriteAll(int fd, const void* data, size_t size);
// Reads exactly size bytes; false at end of stream.
bool ReadAll(int fd, void* data, size_t size);
