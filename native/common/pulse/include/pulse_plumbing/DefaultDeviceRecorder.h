// Records the server's default source, or the default sink's monitor, and follows it: when
// the default changes, the device goes or the server restarts, it reopens the stream on the
// new default on purpose. Each stream is pinned to the device it was opened on. Blocks come
// with steady timestamps (SampleClock), re-anchored only when a new stream starts.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "pulse_plumbing/DefaultDeviceWatch.h"
#include "pulse_plumbing/RecordStream.h"
#include "pulse_plumbing/SampleClock.h"
#include "pulse_plumbing/ServerSession.h"

namespace pulse_plumbing {

struct RecorderOptions {
  std::string clientName;
  DeviceKind kind = DeviceKind::Sink;  // a sink is recorded through its monitor
  RecordFormat format;                 // kept across devices: the server converts
  // How long the recorder may fail to record before it gives up; zero never gives up.
  std::chrono::milliseconds giveUpAfter{0};
};

class DefaultDeviceRecorder {
 public:
  // Blocks of interleaved samples in the requested format; timeNs (CLOCK_MONOTONIC) is the
  // first frame's time. Runs on the current stream's serial thread, one block at a time.
  using BlockHandler = std::function<void(std::vector<float> interleaved, uint64_t timeNs)>;
  // The same block in place, on the PulseAudio thread (see RecordStream::BlockViewHandler).
  using BlockViewHandler = std::function<void(std::span<const float> interleaved, uint64_t timeNs)>;
  // Called once when the recorder gives up.
  using FailureHandler = std::function<void(const PulseError& error)>;

  // Records at once or fails: no server, no such default device (PA_ERR_NOENTITY), refusal.
  static std::unique_ptr<DefaultDeviceRecorder> open(const RecorderOptions& options,
                                                     BlockHandler onBlock, FailureHandler onFailure,
                                                     PulseError& error);
  // As open, with blocks handed over in place.
  static std::unique_ptr<DefaultDeviceRecorder> openInPlace(const RecorderOptions& options,
                                                            BlockViewHandler onBlock,
                                                            FailureHandler onFailure,
                                                            PulseError& error);

  ~DefaultDeviceRecorder();
  DefaultDeviceRecorder(const DefaultDeviceRecorder&) = delete;
  DefaultDeviceRecorder& operator=(const DefaultDeviceRecorder&) = delete;

  // After it returns no handler runs. Idempotent; not for use from a handler.
  void stop();

 private:
  explicit DefaultDeviceRecorder(const RecorderOptions& options);
  static std::unique_ptr<DefaultDeviceRecorder> start(std::unique_ptr<DefaultDeviceRecorder> self,
                                                      FailureHandler onFailure, PulseError& error);
  std::unique_ptr<RecordStream> openStream(PulseConnection& connection, const std::string& source,
                                           RecordStream::FailureHandler onFailure,
                                           PulseError& error);
  std::optional<PulseError> refresh(ServerSession& session, PulseConnection& connection);
  void detach();

  RecorderOptions options_;
  BlockHandler onBlock_;  // one of the two is set
  BlockViewHandler onBlockView_;
  SampleClock clock_;  // used by one stream's thread at a time
  std::atomic<bool> streamBroken_ = false;
  // Confined to the session's thread.
  std::unique_ptr<DefaultDeviceWatch> watch_;
  std::unique_ptr<RecordStream> stream_;
  std::string streamSource_;
  std::unique_ptr<ServerSession> session_;
};

}  // namespace pulse_plumbing
