// Record streams: ordered delivery on one thread, nothing after stop, failure when the server dies.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include <gtest/gtest.h>
#include <pulse/error.h>

#include "PrivatePulseServer.h"
#include "pulse_plumbing/RecordStream.h"

namespace pulse_plumbing {
namespace {

using namespace std::chrono_literals;

// Collects what a stream hands over; written on the stream's thread, read after waiting.
struct Recording {
  // Guards all the fields below, which the stream's handlers write while the test thread waits.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::thread::id> threads;
  std::vector<uint64_t> captureTimes;
  // Sum of the block sizes in floats, which equals frames only for a mono stream.
  size_t samples = 0;
  std::optional<PulseError> failure;

  RecordStream::BlockHandler blockHandler() {
    // The handlers keep a pointer to this Recording, so it must outlive the stream; the tests
    // declare it first, which destroys it last.
    return [this](std::vector<float> block, uint64_t captureTimeNs) {
      std::lock_guard lock(mutex);
      threads.push_back(std::this_thread::get_id());
      captureTimes.push_back(captureTimeNs);
      samples += block.size();
      changed.notify_all();
    };
  }
  RecordStream::FailureHandler failureHandler() {
    return [this](const PulseError& error) {
      std::lock_guard lock(mutex);
      failure = error;
      changed.notify_all();
    };
  }
  // The predicate runs with the mutex held, so it reads the fields directly and must not lock
  // again. The result is false if it is still unmet after 20 s.
  template <typename Predicate>
  bool waitFor(Predicate done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return done(*this); });
  }
};

std::unique_ptr<RecordStream> recordDefaultMonitor(PulseConnection& connection,
                                                   Recording& recording, PulseError& error) {
  auto sink = connection.defaultDevice(DeviceKind::Sink);
  // Without a default sink this returns null and leaves error untouched; null from open below is
  // the other failure.
  if (!sink) return nullptr;
  return RecordStream::open(connection, sink->monitorSourceName, {48000, 1, 10},
                            recording.blockHandler(), recording.failureHandler(), error);
}

TEST(RecordStream, DeliversBlocksOnOneThreadWithIncreasingCaptureTimes) {
  PulseError error;
  auto connection = PulseConnection::open("test", error);
  ASSERT_NE(connection, nullptr) << error.text;
  Recording recording;
  auto stream = recordDefaultMonitor(*connection, recording, error);
  ASSERT_NE(stream, nullptr) << error.text;
  // 48000 / 5 = 9600 mono samples are 0.2 s of sound, about 20 blocks of 10 ms.
  ASSERT_TRUE(recording.waitFor([](Recording& r) { return r.samples >= 48000 / 5; }));
  // Stop comes before the lock: with the mutex held, a handler under way would wait for it while
  // stop waits for that handler.
  stream->stop();

  std::lock_guard lock(recording.mutex);
  EXPECT_NE(recording.threads.front(), std::this_thread::get_id());
  for (size_t i = 1; i < recording.threads.size(); ++i) {
    EXPECT_EQ(recording.threads[i], recording.threads.front());
    // Equal neighbouring times pass; only a step backwards fails.
    EXPECT_GE(recording.captureTimes[i], recording.captureTimes[i - 1]);
  }
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Capture times are compared with steady_clock in nanoseconds, so a stamp on another clock or in
  // the future would fail here.
  EXPECT_LE(recording.captureTimes.back(), uint64_t(std::chrono::nanoseconds(now).count()));
  EXPECT_FALSE(recording.failure);
}

TEST(RecordStream, NoBlockIsHandledAfterStopReturns) {
  PulseError error;
  auto connection = PulseConnection::open("test", error);
  ASSERT_NE(connection, nullptr) << error.text;
  std::atomic<bool> stopped = false;
  std::atomic<int> lateBlocks = 0;
  std::atomic<int> blocks = 0;
  auto stream = RecordStream::open(
      *connection, "virt_out.monitor", {48000, 2, 5},
      [&](std::vector<float>, uint64_t) {
        std::this_thread::sleep_for(2ms);  // keeps a handler under way when stop is called
        // Checked after the sleep, so a handler that began before stop but was still running when
        // stop returned counts as late as well.
        if (stopped) ++lateBlocks;
        ++blocks;
      },
      nullptr, error);
  ASSERT_NE(stream, nullptr) << error.text;
  while (blocks < 5) std::this_thread::sleep_for(1ms);
  stream->stop();
  stopped = true;
  // Time for about ten more 5 ms fragments, enough for a stream that is still running to show
  // itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(lateBlocks, 0);
  stream->stop();  // a second stop is harmless
}

// A block is at least the 10 ms fragment asked for, although the server delivers pieces that end
// where its memory blocks end.
TEST(RecordStream,
     InPlaceBlocksOfWholeFragmentsComeOnOneOtherThreadWithMeasuredTimesAndNoneAfterStop) {
  testing::PrivatePulseServer server;
  // A player makes the sink render in the sizes of its own requests.
  ASSERT_EQ(testing::runCommand("sox -n -r 48000 -c 2 -b 32 -e floating-point -t raw - synth 10 "
                                "sine 1000 | pacat --raw --format=float32le --rate=48000 "
                                "--channels=2 --latency-msec=50 &"),
            0);
  PulseError error;
  auto connection = PulseConnection::open("test", error);
  ASSERT_NE(connection, nullptr) << error.text;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::vector<size_t> sizes;
  std::vector<uint64_t> times;
  std::atomic<bool> stopped = false;
  // The test waits for 100 blocks, at least 1 s of sound at 10 ms or more each, while the player's
  // tone lasts 10 s.
  std::atomic<int> blocks = 0, lateBlocks = 0;
  auto stream = RecordStream::openInPlace(
      *connection, "virt_out.monitor", {48000, 1, 10},
      [&](std::span<const float> samples, const RecordStream::BlockTime& time) {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
        // A span does not own its samples, so only the length is kept beyond the call.
        sizes.push_back(samples.size());
        times.push_back(time.measureNs());
        if (stopped) ++lateBlocks;
        ++blocks;
      },
      nullptr, error);
  ASSERT_NE(stream, nullptr) << error.text;
  while (blocks < 100) std::this_thread::sleep_for(1ms);
  stream->stop();
  stopped = true;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(lateBlocks, 0);

  std::lock_guard lock(mutex);
  // The set holds each thread id once, so size 1 means that all blocks came on the same thread.
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
  // 48000 Hz for 10 ms in one channel gives 480 samples. This is a lower bound only: longer blocks
  // are accepted.
  for (size_t size : sizes) EXPECT_GE(size, 480u);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i], times[i - 1]);
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  EXPECT_LE(times.back(), uint64_t(std::chrono::nanoseconds(now).count()));
}

TEST(RecordStream, UnknownSourceIsRefusedWithTheServerErrorText) {
  PulseError error;
  auto connection = PulseConnection::open("test", error);
  ASSERT_NE(connection, nullptr) << error.text;
  // The refusal has to come from open itself, as a null result with the error filled in; no
  // failure handler is passed that could report it later.
  EXPECT_EQ(RecordStream::open(
                *connection, "no_such_source", {}, [](auto, auto) {}, nullptr, error),
            nullptr);
  EXPECT_EQ(error.code, PA_ERR_NOENTITY);
  EXPECT_EQ(error.text, "No such entity");
}

TEST(RecordStream, ServerKilledMidStreamReportsFailureOnceAndStopStillReturns) {
  testing::PrivatePulseServer server;
  PulseError error;
  auto connection = PulseConnection::open("test", error);
  ASSERT_NE(connection, nullptr) << error.text;
  Recording recording;
  auto stream = recordDefaultMonitor(*connection, recording, error);
  ASSERT_NE(stream, nullptr) << error.text;

  // Nothing stops the stream first, so the loss of the server must reach the failure handler from
  // the stream's side.
  server.kill();
  ASSERT_TRUE(recording.waitFor([](Recording& r) { return r.failure.has_value(); }));
  EXPECT_EQ(recording.failure->text, "Connection terminated");
  stream->stop();
  // A query on the dead connection must come back empty rather than wait for an answer.
  EXPECT_FALSE(connection->serverDefaults());
  // Destroys the connection while the stopped stream object still exists. Scope end alone would
  // destroy the stream first, so this covers the opposite order.
  connection.reset();
}

TEST(RecordStream, EndsInsteadOfBeingMovedToAMicrophoneWhenItsSourceGoes) {
  testing::PrivatePulseServer server;
  // A sine source as the default gives the server an audible place to move the recording to once
  // the monitor is gone.
  ASSERT_EQ(
      testing::runCommand("pactl load-module module-sine-source source_name=sine_mic rate=48000 "
                          ">/dev/null && pactl set-default-source sine_mic"),
      0);
  PulseError error;
  auto connection = PulseConnection::open("test", error);
  ASSERT_NE(connection, nullptr) << error.text;
  std::atomic<bool> heardSound = false;
  Recording recording;
  auto stream = RecordStream::open(
      *connection, "virt_out.monitor", {48000, 1, 10},
      [&](std::vector<float> block, uint64_t) {
        // Nothing plays into virt_out, so its monitor carries only zeros and a non-zero sample
        // must come from sine_mic. Once set, the flag stays set.
        for (float sample : block) heardSound = heardSound || sample != 0.0f;
      },
      recording.failureHandler(), error);
  ASSERT_NE(stream, nullptr) << error.text;

  // Removes virt_out and with it the monitor being recorded; the stream must then fail, not carry
  // on from sine_mic.
  ASSERT_EQ(testing::runCommand("pactl unload-module module-null-sink"), 0);
  ASSERT_TRUE(recording.waitFor([](Recording& r) { return r.failure.has_value(); }));
  // Leaves time for blocks from a moved stream to arrive before the flag is read.
  std::this_thread::sleep_for(200ms);
  stream->stop();
  EXPECT_FALSE(heardSound) << "the monitor stream carried the microphone";
}

}  // namespace
}  // namespace pulse_plumbing
