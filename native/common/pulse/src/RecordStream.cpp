// RecordStream: pa_stream recording with adjusted latency, pinned to its source, peeked blocks
// (holes as silence) re-posted in order.
#include "pulse_plumbing/RecordStream.h"

#include <time.h>

#include <pulse/sample.h>
#include <pulse/timeval.h>

namespace pulse_plumbing {
namespace {

uint64_t monotonicNowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

RecordStream::RecordStream(PulseConnection& connection, FailureHandler onFailure)
    : connection_(connection), onFailure_(std::move(onFailure)) {}

std::unique_ptr<RecordStream> RecordStream::open(PulseConnection& connection,
                                                 const std::string& sourceName, RecordFormat format,
                                                 BlockHandler onBlock, FailureHandler onFailure,
                                                 PulseError& error) {
  std::unique_ptr<RecordStream> self(new RecordStream(connection, std::move(onFailure)));
  // Copied out of the server's memory and handed to the serial thread, in order.
  self->onBlock_ = [queue = &self->deliveries_, onBlock = std::move(onBlock)](
                       std::span<const float> samples, const BlockTime& captureTime) {
    queue->post([&onBlock, block = std::vector<float>(samples.begin(), samples.end()),
                 captureTimeNs = captureTime.measureNs()]() mutable {
      onBlock(std::move(block), captureTimeNs);
    });
  };
  if (!self->connect(sourceName, format, error)) return nullptr;
  return self;
}

std::unique_ptr<RecordStream> RecordStream::openInPlace(
    PulseConnection& connection, const std::string& sourceName, RecordFormat format,
    BlockViewHandler onBlock, FailureHandler onFailure, PulseError& error) {
  std::unique_ptr<RecordStream> self(new RecordStream(connection, std::move(onFailure)));
  self->onBlock_ = std::move(onBlock);
  if (!self->connect(sourceName, format, error)) return nullptr;
  return self;
}

bool RecordStream::connect(const std::string& sourceName, RecordFormat format, PulseError& error) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, format.sampleRate, format.channels};
  if (!pa_sample_spec_valid(&spec)) {
    error = {PA_ERR_INVALID, "Invalid sample format requested"};
    return false;
  }
  PulseConnection::Lock lock(connection_);
  spec_ = spec;
  stream_ = pa_stream_new(connection_.context(), "record", &spec, nullptr);
  if (!stream_) {
    error = connection_.lastError();
    return false;
  }
  pa_stream_set_state_callback(stream_, &RecordStream::onState, this);
  pa_stream_set_read_callback(stream_, &RecordStream::onReadable, this);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.fragsize =
      static_cast<uint32_t>(pa_usec_to_bytes(format.fragmentMillis * PA_USEC_PER_MSEC, &spec));
  // Pinned: when the source goes, the stream ends instead of the server moving it elsewhere
  // (a sink's monitor must never turn into a microphone).
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                     PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream_, sourceName.c_str(), &attributes, flags) < 0) {
    error = connection_.lastError();
    return false;
  }
  pa_stream* stream = stream_;
  connection_.waitUntil([stream] {
    pa_stream_state_t state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  if (pa_stream_get_state(stream) != PA_STREAM_READY) {
    error = connection_.lastError();
    return false;
  }
  const pa_buffer_attr* agreed = pa_stream_get_buffer_attr(stream);
  fragmentBytes_ = agreed && agreed->fragsize != static_cast<uint32_t>(-1) ? agreed->fragsize : 0;
  recording_ = true;
  return true;
}

RecordStream::~RecordStream() { stop(); }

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
  if (!self->recording_ || PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return;
  self->recording_ = false;
  if (!self->onFailure_) return;
  PulseError error = self->connection_.lastError();
  if (error.code == PA_OK) error = {PA_ERR_KILLED, "Recording stream ended by the server"};
  self->deliveries_.post([self, error] { self->onFailure_(error); });
}

uint64_t RecordStream::BlockTime::measureNs() const {
  return stream_.captureTimeOfBlock(monotonicNowNs(), bytes_, readPast_);
}

uint64_t RecordStream::captureTimeOfBlock(uint64_t nowNs, size_t bytes, size_t readPast) {
  // The stream's latency is the age of the first sample not yet read, which is readPast bytes
  // after the block's first; before the server has reported it, the block just read is at
  // least its own length old.
  pa_usec_t latency = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream_, &latency, &negative) < 0 || negative) {
    latency = pa_bytes_to_usec(bytes, &spec_);
  } else {
    latency += pa_bytes_to_usec(readPast, &spec_);
  }
  uint64_t latencyNs = latency * 1000u;
  return latencyNs < nowNs ? nowNs - latencyNs : 0;
}

std::span<const float> RecordStream::peek(pa_stream* stream) {
  const void* data = nullptr;
  size_t bytes = 0;
  if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return {};
  const size_t count = bytes / sizeof(float);
  // A hole (no data) comes as silence, so that time never shrinks.
  if (!data && silence_.size() < count) silence_.resize(count, 0.0f);
  return {data ? static_cast<const float*>(data) : silence_.data(), count};
}

// The server often delivers a fragment in two pieces, each announced on its own (its memory
// blocks end where they end): waiting for a whole fragment and handing the pieces on as one
// block halves what a consumer does per fragment. Reading exactly what the server announced
// needs no last, empty peek (each libpulse call costs a getpid call).
void RecordStream::onReadable(pa_stream* stream, size_t readable, void* userdata) {
  auto* self = static_cast<RecordStream*>(userdata);
  if (!self->recording_ || readable < self->fragmentBytes_) return;
  std::span<const float> piece = self->peek(stream);
  if (piece.empty()) return;
  if (piece.size_bytes() >= readable) {
    self->onBlock_(piece, BlockTime(*self, piece.size_bytes(), 0));
    pa_stream_drop(stream);
    return;
  }
  self->gathered_.clear();
  while (!piece.empty()) {
    self->gathered_.insert(self->gathered_.end(), piece.begin(), piece.end());
    pa_stream_drop(stream);
    if (self->gathered_.size() * sizeof(float) >= readable) break;
    piece = self->peek(stream);
  }
  const size_t bytes = self->gathered_.size() * sizeof(float);
  self->onBlock_(self->gathered_, BlockTime(*self, bytes, bytes));
}

}  // namespace pulse_plumbing
