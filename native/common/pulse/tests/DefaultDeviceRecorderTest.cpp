// DefaultDeviceRecorder on a private server: it records again after the server restarts, with
// a timeline that never goes back; against a stopped server open fails in bounded time and
// stop of a running recorder returns.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <pulse/error.h>

#include "PrivatePulseServer.h"
#include "pulse_plumbing/DefaultDeviceRecorder.h"

namespace pulse_plumbing {
namespace {

using namespace std::chrono_literals;

struct Blocks {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<uint64_t, size_t>> stamps;  // time and frame count of each block

  DefaultDeviceRecorder::BlockHandler handler() {
    return [this](std::vector<float> samples, uint64_t timeNs) {
      std::lock_guard lock(mutex);
      stamps.emplace_back(timeNs, samples.size());
      changed.notify_all();
    };
  }
  bool waitForMore(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return stamps.size() >= count; });
  }
};

const RecorderOptions kMonitorOptions{"test", DeviceKind::Sink, {48000, 1, 10}, 0ms};

TEST(DefaultDeviceRecorder, RecordsAgainAfterTheServerRestarts) {
  testing::PrivatePulseServer server;
  Blocks blocks;
  PulseError error;
  auto recorder = DefaultDeviceRecorder::open(kMonitorOptions, blocks.handler(), nullptr, error);
  ASSERT_NE(recorder, nullptr) << error.text;
  ASSERT_TRUE(blocks.waitForMore(20));
  server.restart();
  size_t seen = 0;
  {
    std::lock_guard lock(blocks.mutex);
    seen = blocks.stamps.size();
  }
  ASSERT_TRUE(blocks.waitForMore(seen + 20)) << "no blocks after the restart";
  recorder->stop();

  std::lock_guard lock(blocks.mutex);
  for (size_t i = 1; i < blocks.stamps.size(); ++i) {
    const auto [previous, frames] = blocks.stamps[i - 1];
    EXPECT_GE(blocks.stamps[i].first, previous + frames * 1'000'000'000ull / 48000)
        << "block " << i;
  }
}

TEST(DefaultDeviceRecorder, AStoppedServerFailsOpenInBoundedTimeAndStopReturns) {
  testing::PrivatePulseServer server;
  Blocks blocks;
  PulseError error;
  auto running = DefaultDeviceRecorder::open(kMonitorOptions, blocks.handler(), nullptr, error);
  ASSERT_NE(running, nullptr) << error.text;
  server.freeze();
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(DefaultDeviceRecorder::open(kMonitorOptions, blocks.handler(), nullptr, error),
            nullptr);
  EXPECT_EQ(error.code, PA_ERR_TIMEOUT);
  running->stop();
  // Generous: the bound is 2 s per wait, and the machine may be busy.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  server.thaw();
}

}  // namespace
}  // namespace pulse_plumbing
