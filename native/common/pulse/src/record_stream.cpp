// RecordStream: pa_stream recording with adjusted latency, pinned to its source, peeked blocks
// (holes as silence) re-posted in order.
#include "pulse_plumbing/record_stream.h"

#include <time.h>

#include <cstring>

#include <pulse/sample.h>
#include <pulse/timeval.h>

namespace pulse_plumbing {
namespace {

// Records float samples from one named source and passes them on as timestamped blocks. libpulse
// calls onReadable() on the main loop's thread, which copies each block, works out when it was
// captured and posts it to deliveries_, where the consumer's handler runs. Stream failures take
// the same queue, so they arrive after the blocks posted before them. recording_ is set once
// open() has succeeded and gates both callbacks.
uint64_t monotonicNowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

RecordStream::RecordStream(PulseConnection& connection, BlockHandler onBlock,
                           FailureHandler onFailure)
    : connection_(connection), onBlock_(std::move(onBlock)), onFailure_(std::move(onFailure)) {}

std::unique_ptr<RecordStream> RecordStream::open(PulseConnection& connection,
                                                 const std::string& sourceName, RecordFormat format,
                                                 BlockHandler onBlock, FailureHandler onFailure,
                                                 PulseError& error) {
  std::unique_ptr<RecordStream> self(
      new RecordStream(connection, std::move(onBlock), std::move(onFailure)));
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, format.sampleRate, format.channels};
  if (!pa_sample_spec_valid(&spec)) {
    error = {PA_ERR_INVALID, "Invalid sample format requested"};
    return nullptr;
  }
  // Released before self is destroyed on a failed return, since it is declared later; stop() then
  // takes the lock itself.
  PulseConnection::Lock lock(connection);
  self->spec_ = spec;
  self->stream_ = pa_stream_new(connection.context(), "record", &spec, nullptr);
  if (!self->stream_) {
    error = connection.lastError();
    return nullptr;
  }
  // Both callbacks are in place before connecting, as the wait below depends on onState() to wake
  // it.
  pa_stream_set_state_callback(self->stream_, &RecordStream::onState, self.get());
  pa_stream_set_read_callback(self->stream_, &RecordStream::onReadable, self.get());
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<uint32_t>(-1);
  // The fragment length in bytes. For 20 ms of stereo at 48000 Hz that is 960 frames of 8 bytes,
  // or 7680.
  attributes.fragsize =
      static_cast<uint32_t>(pa_usec_to_bytes(format.fragmentMillis * PA_USEC_PER_MSEC, &spec));
  // Pinned: when the source goes, the stream ends instead of the server moving it elsewhere
  // (a sink's monitor must never turn into a microphone).
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                     PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(self->stream_, sourceName.c_str(), &attributes, flags) < 0) {
    error = connection.lastError();
    return nullptr;
  }
  pa_stream* stream = self->stream_;
  connection.waitUntil([stream] {
    pa_stream_state_t state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  if (pa_stream_get_state(stream) != PA_STREAM_READY) {
    error = connection.lastError();
    return nullptr;
  }
  // Set last, so a stream that fails during set-up is reported through error and not through
  // onFailure_ as well.
  self->recording_ = true;
  return self;
}

RecordStream::~RecordStream() { stop(); }

// May be called again: stream_ is null by then. The callbacks are removed before the disconnect,
// so a deliberate stop isn't taken for a failure.
void RecordStream::stop() {
  if (stream_) {
    PulseConnection::Lock lock(connection_);
    recording_ = false;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  deliveries_.close();
}

void RecordStream::onState(pa_stream* stream, void* userdata) {
  auto* self = static_cast<RecordStream*>(userdata);
  pa_threaded_mainloop_signal(self->connection_.mainloop(), 0);
  // Clearing recording_ below means one failure is reported even if further bad states follow.
  if (!self->recording_ || PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return;
  self->recording_ = false;
  if (!self->onFailure_) return;
  PulseError error = self->connection_.lastError();
  // The server can end a stream without the context having an error, for instance when the pinned
  // source goes away; the handler then still gets a real error code.
  if (error.code == PA_OK) error = {PA_ERR_KILLED, "Recording stream ended by the server"};
  self->deliveries_.post([self, error] { self->onFailure_(error); });
}

// Must be called after the peek and before the drop, while the block's first sample is still the
// next one to read. With a latency of 20,000 µs and nowNs at 5,000,000,000, the result is
// 4,980,000,000.
uint64_t RecordStream::captureTimeOfReadPosition(uint64_t nowNs, size_t bytes) {
  // The stream's latency is the age of the first sample not yet read; before the server has
  // reported it, the block just read is at least its own length old.
  pa_usec_t latency = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream_, &latency, &negative) < 0 || negative) {
    latency = pa_bytes_to_usec(bytes, &spec_);
  }
  uint64_t latencyNs = latency * 1000u;
  // Latencies reaching back past the clock's zero give 0, as the unsigned subtraction would wrap
  // round.
  return latencyNs < nowNs ? nowNs - latencyNs : 0;
}

void RecordStream::onReadable(pa_stream* stream, size_t, void* userdata) {
  auto* self = static_cast<RecordStream*>(userdata);
  while (self->recording_ && pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    // With nothing to read there is no fragment to drop either, so the loop is left without the
    // drop below.
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    uint64_t captureTimeNs = self->captureTimeOfReadPosition(monotonicNowNs(), bytes);
    // A hole (no data) comes as silence, so that time never shrinks.
    std::vector<float> samples(bytes / sizeof(float), 0.0f);
    // Copied because the fragment belongs to libpulse and is gone after the drop, while the
    // handler runs later on another thread.
    if (data) std::memcpy(samples.data(), data, samples.size() * sizeof(float));
    self->deliveries_.post([self, block = std::move(samples), captureTimeNs]() mutable {
      self->onBlock_(std::move(block), captureTimeNs);
    });
    // Holes are dropped too; otherwise the next peek would return the same hole again.
    pa_stream_drop(stream);
  }
}

}  // namespace pulse_plumbing
