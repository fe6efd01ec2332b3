// DefaultDeviceRecorder: on every refresh, watch the default, find it, and reopen the stream
// when the device changed or the stream broke.
#include "pulse_plumbing/DefaultDeviceRecorder.h"

#include <pulse/error.h>

namespace pulse_plumbing {

// Two paths run through this class. Control: a changed default, a broken stream or a new
// connection leads to refresh on the session's thread, where the watch and the stream are built
// and replaced. Data: each block goes from the current stream's thread through clock_ to the one
// handler that is set. The paths share clock_, which refresh restarts only while no stream exists,
// and the atomic streamBroken_.
DefaultDeviceRecorder::DefaultDeviceRecorder(const RecorderOptions& options)
    : options_(options), clock_(options.format.sampleRate) {}

std::unique_ptr<DefaultDeviceRecorder> DefaultDeviceRecorder::open(const RecorderOptions& options,
                                                                   BlockHandler onBlock,
                                                                   FailureHandler onFailure,
                                                                   PulseError& error) {
  std::unique_ptr<DefaultDeviceRecorder> self(new DefaultDeviceRecorder(options));
  // Set before start, because the first refresh runs inside it and blocks may arrive before it
  // returns.
  self->onBlock_ = std::move(onBlock);
  return start(std::move(self), std::move(onFailure), error);
}

std::unique_ptr<DefaultDeviceRecorder> DefaultDeviceRecorder::openInPlace(
    const RecorderOptions& options, BlockViewHandler onBlock, FailureHandler onFailure,
    PulseError& error) {
  std::unique_ptr<DefaultDeviceRecorder> self(new DefaultDeviceRecorder(options));
  self->onBlockView_ = std::move(onBlock);
  return start(std::move(self), std::move(onFailure), error);
}

std::unique_ptr<DefaultDeviceRecorder> DefaultDeviceRecorder::start(
    std::unique_ptr<DefaultDeviceRecorder> self, FailureHandler onFailure, PulseError& error) {
  // The hooks keep this plain pointer; it stays valid when the unique_ptr is moved, since the
  // object itself does not move.
  DefaultDeviceRecorder* recorder = self.get();
  ServerSession::Hooks hooks{
      [recorder](ServerSession& session, PulseConnection& connection, bool) {
        return recorder->refresh(session, connection);
      },
      [recorder] { recorder->detach(); },
      std::move(onFailure),
  };
  // The first refresh runs before session_ is assigned, so refresh uses the session passed to it.
  self->session_ = ServerSession::open(self->options_.clientName, std::move(hooks),
                                       self->options_.giveUpAfter, error);
  if (!self->session_) return nullptr;
  return self;
}

DefaultDeviceRecorder::~DefaultDeviceRecorder() { stop(); }

void DefaultDeviceRecorder::stop() {
  // Null when opening failed and the half-built recorder is destroyed.
  if (session_) session_->stop();
}

void DefaultDeviceRecorder::detach() {
  // Both refer to the connection, so they must go before it does.
  stream_.reset();
  watch_.reset();
}

std::optional<PulseError> DefaultDeviceRecorder::refresh(ServerSession& session,
                                                         PulseConnection& connection) {
  PulseError error;
  if (!watch_) {
    // Watching starts before the default is queried, so a change between the two steps still
    // brings another refresh.
    watch_ = DefaultDeviceWatch::open(
        connection, options_.kind, [&session](const std::string&) { session.refreshSoon(); },
        error);
    if (!watch_) return error;
  }
  const std::optional<DeviceInfo> device = connection.defaultDevice(options_.kind);
  if (!device) {
    const PulseError failure = connection.lastError();
    // PA_OK here means that no call failed: there is simply no such default.
    return failure.code == PA_OK ? PulseError{PA_ERR_NOENTITY, pa_strerror(PA_ERR_NOENTITY)}
                                 : failure;
  }
  const std::string& source =
      options_.kind == DeviceKind::Sink ? device->monitorSourceName : device->name;
  if (stream_ && !streamBroken_ && source == streamSource_) return std::nullopt;

  // The old stream goes first, so its late failure cannot mark the new one broken, nor its blocks
  // use the restarted clock.
  stream_.reset();
  streamBroken_ = false;
  clock_.restart();
  stream_ = openStream(
      connection, source,
      [this, &session](const PulseError&) {
        // Set before asking for the refresh, which would otherwise keep a broken stream whose
        // source name is unchanged.
        streamBroken_ = true;
        session.refreshSoon();
      },
      error);
  if (!stream_) return error;
  streamSource_ = source;
  return std::nullopt;
}

std::unique_ptr<RecordStream> DefaultDeviceRecorder::openStream(
    PulseConnection& connection, const std::string& source, RecordStream::FailureHandler onFailure,
    PulseError& error) {
  const uint32_t channels = options_.format.channels;
  if (onBlockView_) {
    return RecordStream::openInPlace(
        connection, source, options_.format,
        [this, channels](std::span<const float> samples, const RecordStream::BlockTime& time) {
          // Only an anchor needs a measured time; later stamps follow from the frame count.
          const uint64_t measuredNs = clock_.anchored() ? 0 : time.measureNs();
          // With 2 channels, 960 samples are 480 frames, so at 48000 Hz the next stamp is 10 ms
          // later.
          onBlockView_(samples, clock_.stamp(measuredNs, samples.size() / channels));
        },
        std::move(onFailure), error);
  }
  return RecordStream::open(
      connection, source, options_.format,
      [this, channels](std::vector<float> samples, uint64_t measuredNs) {
        // Stamped in its own statement because the move below may empty samples.
        const uint64_t timeNs = clock_.stamp(measuredNs, samples.size() / channels);
        onBlock_(std::move(samples), timeNs);
      },
      std::move(onFailure), error);
}

}  // namespace pulse_plumbing
