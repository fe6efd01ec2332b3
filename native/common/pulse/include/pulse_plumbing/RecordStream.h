// A low-latency float32 record stream pinned to a named source (the server never moves it to
// another one). Blocks of interleaved samples, with the measured capture time of their first
// sample, reach the handler as copies on the stream's own serial thread, or in place on the
// PulseAudio thread; holes come as silence. A block is at least one fragment (what the server
// agreed to send at a time) made of all the pieces the server has delivered since the last one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <pulse/stream.h>

#include "pulse_plumbing/PulseConnection.h"
#include "pulse_plumbing/SerialQueue.h"

namespace pulse_plumbing {

struct RecordFormat {
  uint32_t sampleRate = 48000;
  uint8_t channels = 1;
  uint32_t fragmentMillis = 10;  // how much audio the server sends at a time
};

class RecordStream {
 public:
  // captureTimeNs is on the monotonic clock (CLOCK_MONOTONIC), measured for each block, so it
  // jitters with the server's latency reports; SampleClock turns it into a steady timeline.
  using BlockHandler = std::function<void(std::vector<float> interleaved, uint64_t captureTimeNs)>;
  // The capture time of a block handed over in place, measured only when asked for (during the
  // call): each measurement is a latency query to libpulse, which costs a system call.
  class BlockTime {
   public:
    uint64_t measureNs() const;

   private:
    friend class RecordStream;
    // readPast: how much of the block the stream's read position has passed already.
    BlockTime(RecordStream& stream, size_t bytes, size_t readPast)
        : stream_(stream), bytes_(bytes), readPast_(readPast) {}
    RecordStream& stream_;
    size_t bytes_;
    size_t readPast_;
  };
  // The same block in place: the server's memory, valid only during the call, on the PulseAudio
  // thread with the main-loop lock held. For handlers that never block; no copy, no thread hop.
  using BlockViewHandler =
      std::function<void(std::span<const float> interleaved, const BlockTime& captureTime)>;
  // Called once when the stream breaks (the server went away, the source vanished).
  using FailureHandler = std::function<void(const PulseError& error)>;

  // Blocks until the stream records or has been refused; on refusal fills error. The
  // connection must outlive the stream.
  static std::unique_ptr<RecordStream> open(PulseConnection& connection,
                                            const std::string& sourceName, RecordFormat format,
                                            BlockHandler onBlock, FailureHandler onFailure,
                                            PulseError& error);
  // As open, with blocks handed over in place.
  static std::unique_ptr<RecordStream> openInPlace(PulseConnection& connection,
                                                   const std::string& sourceName,
                                                   RecordFormat format, BlockViewHandler onBlock,
                                                   FailureHandler onFailure, PulseError& error);

  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  // Disconnects; after it returns no handler runs. Idempotent; not for use from a handler.
  void stop();

 private:
  RecordStream(PulseConnection& connection, FailureHandler onFailure);
  bool connect(const std::string& sourceName, RecordFormat format, PulseError& error);
  static void onState(pa_stream* stream, void* self);
  static void onReadable(pa_stream* stream, size_t readable, void* self);
  // The next piece of what is readable: the server's memory, or silence for a hole; empty when
  // nothing can be read. Valid until pa_stream_drop.
  std::span<const float> peek(pa_stream* stream);
  uint64_t captureTimeOfBlock(uint64_t nowNs, size_t bytes, size_t readPast);

  PulseConnection& connection_;
  BlockViewHandler onBlock_;  // set before connecting, called on the PulseAudio thread
  FailureHandler onFailure_;
  SerialQueue deliveries_;
  // PulseAudio thread only: silence that stands in for a hole, and the pieces of one block.
  std::vector<float> silence_;
  std::vector<float> gathered_;
  pa_stream* stream_ = nullptr;
  pa_sample_spec spec_{};
  size_t fragmentBytes_ = 0;  // the server's fragment size; set before recording_
  bool recording_ = false;    // guarded by the main-loop lock
};

}  // namespace pulse_plumbing
