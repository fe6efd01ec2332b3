// The capture engines and the device monitor without Node, over the fake platform: what reaches
// their callbacks, in which order and size, and that nothing does after stop; and the conversion
// of both buffer layouts.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MacAudioCapture.h"
#include "MacDeviceMonitor.h"
#include "MacMicrophoneCapture.h"
#include "PcmConversion.h"
#include "TapBufferConversion.h"
#include "platform/fake/FakePlatform.h"

namespace mac {
namespace {

using fake::FakeBuffer;
using fake::FakePlatform;
using std::chrono_literals::operator""s;

// Everything a sink received, in arrival order, as text; waits are polled up to a deadline.
class Received {
 public:
  // The sink may be called on a thread other than the test's, so entries is touched only under the
  // lock. The notification makes WaitFor count again.
  void Add(std::string entry) {
    const std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
    changed.notify_all();
  }

  // Every entry once at least count have arrived; fails the test after a generous deadline.
  std::vector<std::string> WaitFor(std::size_t count) {
    // wait_for has to release the mutex while it sleeps, or Add could never get in; that takes a
    // unique_lock. The count is checked before the first sleep, so entries already present return
    // at once. On a timeout the failure is recorded and the test goes on with what has arrived.
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return entries.size() >= count; }))
        << "only " << entries.size() << " of " << count << " calls arrived";
    return entries;
  }

  // A copy taken without waiting, for checks that nothing more has come or that an entry was
  // already there when Start returned.
  std::vector<std::string> Now() {
    const std::lock_guard lock(mutex);
    return entries;
  }

  // Both callbacks hold this, so a Received must outlive the capture that uses its sink. The tests
  // declare it before the capture, which is therefore destroyed first.
  CaptureSink Sink() {
    return CaptureSink{[this](double sampleRate, std::uint32_t channels) {
                         Add("format " + std::to_string(static_cast<int>(sampleRate)) + "/" +
                             std::to_string(channels));
                       },
                       [this](PcmBlock samples, std::uint64_t sourceTimestampMs) {
                         std::string entry = "data";
                         for (std::size_t i = 0; i < samples.count; ++i)
                           entry += " " + std::to_string(samples.samples[i]);
                         // A timestamp of 0 means that the buffer had none and is left out of the
                         // text; samples 8191 and 0 at 7 ms read "data 8191 0 @7".
                         if (sourceTimestampMs != 0)
                           entry += " @" + std::to_string(sourceTimestampMs);
                         Add(std::move(entry));
                       }};
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> entries;
};

FakeBuffer Buffer(std::vector<std::vector<float>> channels,
                  std::optional<std::uint64_t> hostTime = {}) {
  // The count is read before channels is moved from. It comes from the first channel, so the
  // others must be as long; {{}, {}} gives two channels with 0 frames.
  const auto frames = static_cast<std::uint32_t>(channels.empty() ? 0 : channels[0].size());
  return FakeBuffer{std::move(channels), frames, hostTime};
}

CaptureOptions Options(std::uint32_t bufferMillis, std::uint32_t channels) {
  CaptureOptions options;
  options.bufferMillis = bufferMillis;
  options.channels = channels;
  return options;
}

// The fake platform is a single shared instance, so it is reset before each test, or the script
// and counters of one would leak into the next. Captures are locals of the test body and are gone
// by TearDown, which can therefore demand that no engine is left.
class CaptureEngines : public ::testing::Test {
 protected:
  void SetUp() override { platform.Reset(); }
  void TearDown() override { EXPECT_EQ(platform.LiveEngines(), 0u); }

  FakePlatform& platform = FakePlatform::Instance();
  Received received;
};

// The format has to come before the first data entry, and each buffer with frames gives one entry,
// interleaved. 0.5 × 32767 = 16383.5 is truncated to 16383, 1.5 is clamped to 32767, and a host
// time of 7,000,000 ns is passed on as 7 ms.
TEST_F(CaptureEngines, FormatOncePerStartThenBuffersInTapOrder) {
  MacAudioCapture capture(received.Sink(), platform);
  std::string error;
  ASSERT_TRUE(capture.Start({}, error)) << error;
  ASSERT_TRUE(
      platform.Deliver(AudioNodeKind::Output, Buffer({{0.5f, 1.5f}, {-0.5f, -1.0f}}), false));
  platform.Deliver(AudioNodeKind::Output, Buffer({{}, {}}), false);  // empty: nothing to send
  platform.Deliver(AudioNodeKind::Output, Buffer({{0.25f}, {0.0f}}, 7'000'000), false);
  EXPECT_EQ(received.WaitFor(3),
            (std::vector<std::string>{"format 48000/2", "data 16383 -16383 32767 -32767",
                                      "data 8191 0 @7"}));

  capture.Stop();
  ASSERT_TRUE(capture.Start({}, error)) << error;
  platform.Deliver(AudioNodeKind::Output, Buffer({{1.0f}, {-1.0f}}), false);
  const std::vector<std::string> afterRestart = received.WaitFor(5);
  // The list still holds the three entries of the first run, so the second run starts at index 3,
  // again with its own format entry.
  EXPECT_EQ(std::vector(afterRestart.begin() + 3, afterRestart.end()),
            (std::vector<std::string>{"format 48000/2", "data 32767 -32767"}));
  capture.Stop();
}

TEST_F(CaptureEngines, TapSizeAndChannelsFollowTheOptionsAndTheNode) {
  struct Case {
    CaptureOptions options;
    AudioFormat nodeFormat;
    std::uint32_t tapFrames;
    std::uint32_t tapChannels;
  };
  // 48000 Hz × 20 ms gives 960 frames. A length of 0 ms falls back to 480 for the microphone, and
  // asking for one channel gives mono. In the last case 16000 × 10 / 1000 = 160, and the 8
  // channels asked for give way to the node's 6.
  const std::vector<Case> cases{
      {Options(20, 2), {48000, 2}, 960, 2},
      {Options(0, 1), {48000, 2}, 480, 1},
      {Options(10, 8), {16000, 6}, 160, 6},
  };
  for (const Case& c : cases) {
    platform.Reset();
    // Set after the reset and before Start, because the tap is sized from the node's format when
    // the capture starts.
    platform.Script().inputFormat = c.nodeFormat;
    Received sink;
    MacMicrophoneCapture microphone(sink.Sink(), platform);
    std::string error;
    ASSERT_TRUE(microphone.Start(c.options, error)) << error;
    // Stops the test here if no tap was installed, since the next line dereferences the optional.
    ASSERT_TRUE(platform.Counters().lastTap.has_value());
    const fake::FakeTapRecord tap = *platform.Counters().lastTap;
    EXPECT_EQ(tap.node, AudioNodeKind::Input);
    EXPECT_EQ(tap.frameCount, c.tapFrames);
    EXPECT_EQ(tap.format.channelCount, c.tapChannels);
    // The tap hands over as many channels as the tap asked for; each frame gives one sample each.
    std::vector<std::vector<float>> channels(c.tapChannels, std::vector<float>(3, 0.5f));
    platform.Deliver(AudioNodeKind::Input, Buffer(std::move(channels), 4'000'000), false);
    const std::vector<std::string> entries = sink.WaitFor(2);
    std::string expected = "data";
    // Three frames with one sample per channel: the six-channel case expects 18 times 16383. Entry
    // 0 is the format, so the data is entry 1.
    for (std::uint32_t i = 0; i < 3 * c.tapChannels; ++i) expected += " 16383";
    EXPECT_EQ(entries[1], expected + " @4");
    microphone.Stop();
  }
}

// Covers both ways to end a capture: Stop, and destruction while it still runs. In either case the
// sink must be quiet by the time the call returns, because the count is taken right after it.
TEST_F(CaptureEngines, NothingArrivesAfterStopNorAfterDestruction) {
  for (const bool destroyWhileRunning : {false, true}) {
    platform.Reset();
    Received sink;
    auto capture = std::make_unique<MacAudioCapture>(sink.Sink(), platform);
    std::string error;
    ASSERT_TRUE(capture->Start({}, error)) << error;
    // A buffer repeated every millisecond on the audio thread, so one is likely under way at stop.
    platform.Deliver(AudioNodeKind::Output, Buffer({{0.0f}, {0.0f}}), true);
    // The format and at least two buffers, which shows that the repeated delivery is under way
    // before the capture ends.
    sink.WaitFor(3);
    if (destroyWhileRunning) {
      capture.reset();
    } else {
      capture->Stop();
      EXPECT_FALSE(capture->IsRunning());
    }
    const std::size_t count = sink.Now().size();
    // Long enough for about fifty more repeats, so a delivery that survived the stop would raise
    // the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sink.Now().size(), count);
    // Deliver must answer false now, whereas it has to answer true while a capture runs.
    EXPECT_FALSE(platform.Deliver(AudioNodeKind::Output, Buffer({{0.0f}, {0.0f}}), false));
    // Does nothing if the capture was destroyed above; otherwise it destroys one that is already
    // stopped.
    capture.reset();
  }
}

// Each case breaks a different step of Start: the permission, the creation of the engine and its
// start. In the last one an engine already exists when the failure comes, and it must be released
// before Start returns, as the capture object is still alive when LiveEngines is read.
TEST_F(CaptureEngines, StartFailuresGiveTheirTextAndLeaveNoEngine) {
  struct Case {
    // A plain function pointer is enough, since the lambdas capture nothing.
    void (*configure)(fake::FakeScript&);
    const char* error;
  };
  const std::vector<Case> cases{
      {[](fake::FakeScript& s) { s.authorization = AuthorizationStatus::Denied; },
       "Microphone permission is required to start system capture"},
      {[](fake::FakeScript& s) { s.engineCreation = false; }, "Failed to create AVAudioEngine"},
      {[](fake::FakeScript& s) { s.startFails = true, s.startError = "The device is busy"; },
       "The device is busy"},
  };
  for (const Case& c : cases) {
    platform.Reset();
    c.configure(platform.Script());
    MacAudioCapture capture(received.Sink(), platform);
    std::string error;
    EXPECT_FALSE(capture.Start({}, error));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(capture.IsRunning());
    EXPECT_EQ(platform.LiveEngines(), 0u);
  }
  // Holds over all the cases together: not even the format may be reported unless the start
  // succeeds.
  EXPECT_TRUE(received.Now().empty());
}

// Copies the block into a vector so that EXPECT_EQ can compare and print it. count covers the
// samples of all channels, not frames.
std::vector<std::int16_t> Samples(const PcmBlock& block) {
  return {block.samples.get(), block.samples.get() + block.count};
}

// The same audio is converted once from channel arrays and once from runs, and both results must
// also equal the plain PCM conversion.
TEST(ConvertTapBuffer, InterleavedRunsGiveTheSameSamplesAsChannelArrays) {
  // Edge values first, then a fixed-seed sweep over and beyond full scale; three channels.
  std::vector<float> interleaved{0.0f,
                                 -0.0f,
                                 1.0f,
                                 -1.0f,
                                 1.5f,
                                 -1.5f,
                                 0.5f,
                                 -0.5f,
                                 1e-9f,
                                 std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity()};
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1.25f, 1.25f);
  while (interleaved.size() < 3 * 1000) interleaved.push_back(value(random));
  const std::uint32_t channels = 3;
  const auto frames = static_cast<std::uint32_t>(interleaved.size() / channels);

  std::vector<std::vector<float>> perChannel(channels);
  // Sample i belongs to channel i % 3, which undoes the interleaving; the 12 edge values fill the
  // first four frames of the three channels.
  for (std::size_t i = 0; i < interleaved.size(); ++i)
    perChannel[i % channels].push_back(interleaved[i]);
  const std::vector<const float*> channelData{perChannel[0].data(), perChannel[1].data(),
                                              perChannel[2].data()};
  // The lengths 1, 600 and 399 add up to the 1000 frames. They are uneven so that the output
  // position has to carry over from run to run; each pointer moves on by 3 samples per frame.
  const std::vector<InterleavedFrames> runs{{interleaved.data(), 1},
                                            {interleaved.data() + 3, 600},
                                            {interleaved.data() + 3 * 601, frames - 601}};

  const PcmBlock fromChannels = ConvertTapBuffer({frames, channels, channelData.data(), {}});
  const PcmBlock fromRuns = ConvertTapBuffer({frames, channels, nullptr, runs});
  EXPECT_EQ(Samples(fromRuns), Samples(fromChannels));
  EXPECT_EQ(Samples(fromRuns), ConvertToInterleavedPcm16(channelData.data(), frames, channels));

  // Runs that fall short of the frame length leave silence, never stale memory.
  const std::vector<InterleavedFrames> shortRuns{{interleaved.data() + 2, 2}};
  // The run starts at the values 1.0 and -1.0 and is read as two mono frames; the other two of the
  // four frames must come out as 0.
  EXPECT_EQ(Samples(ConvertTapBuffer({4, 1, nullptr, shortRuns})),
            (std::vector<std::int16_t>{32767, -32767, 0, 0}));
}

// Takes over the reset, the engine check and the Received, but stores route events word for word
// instead of format and data entries.
class DeviceMonitorEngine : public CaptureEngines {
 protected:
  RouteEventSink Sink() {
    return [this](std::string event) { received.Add(std::move(event)); };
  }
};

TEST_F(DeviceMonitorEngine, ReportsTheRouteAtStartAndOnEveryChangeOfItsFlowOnly) {
  MacDeviceMonitor render(Sink(), platform);
  std::string error;
  ASSERT_TRUE(render.Start("render", error)) << error;
  // The first report is made before Start returns, so no wait is needed; later ones come through
  // the listener and are waited for.
  EXPECT_EQ(received.Now(), std::vector<std::string>{"route-change:speaker"});
  // The kind is read when the listener runs, so each change waits for the event before it.
  platform.ChangeDefaultDevice(false, {std::uint32_t{5}, "USB Microphone"});  // the other flow
  platform.ChangeDefaultDevice(true, {std::uint32_t{3}, "USB Headphones"});
  // Had the microphone change been reported, it would hold the second place and the final
  // comparison would fail.
  received.WaitFor(2);
  // A render device without a name counts as a speaker, so this change must be reported as one.
  platform.ChangeDefaultDevice(true, {std::uint32_t{4}, std::nullopt});
  EXPECT_EQ(received.WaitFor(3),
            (std::vector<std::string>{"route-change:speaker", "default-device-changed:headset",
                                      "default-device-changed:speaker"}));
  render.Stop();
  // Stop has to remove the listener. The change after it and the short wait then check that no
  // late event gets through.
  EXPECT_EQ(platform.RegisteredListeners(), 0u);
  platform.ChangeDefaultDevice(true, {std::uint32_t{1}, "Desk Speakers"});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(received.Now().size(), 3u);
}

// The two devices differ only in their active port, and their name has no headset keyword, so the
// kind can come only from the port.
TEST_F(DeviceMonitorEngine, ReportsAPortChangeOfTheDefaultDeviceButNotAVolumeChange) {
  fake::FakeDevice card{std::uint32_t{7}, "Built-in Audio"};
  card.activePortName = "analog-output-speaker";
  card.activePortType = "speaker";
  fake::FakeDevice plugged = card;
  plugged.activePortName = "analog-output-headphones";
  plugged.activePortType = "headphones";
  platform.ChangeDefaultDevice(true, card);
  MacDeviceMonitor render(Sink(), platform);
  std::string error;
  ASSERT_TRUE(render.Start("render", error)) << error;
  // The port is the same as before, so this must add nothing; an event here would put "speaker"
  // second instead of "headset".
  platform.ChangeDefaultDevice(true, card, DefaultDeviceChange::DeviceProperties);  // a volume
  platform.ChangeDefaultDevice(true, plugged, DefaultDeviceChange::DeviceProperties);
  received.WaitFor(2);
  platform.ChangeDefaultDevice(true, card, DefaultDeviceChange::Device);
  EXPECT_EQ(received.WaitFor(3),
            (std::vector<std::string>{"route-change:speaker", "default-device-changed:headset",
                                      "default-device-changed:speaker"}));
  render.Stop();
}

TEST_F(DeviceMonitorEngine, ARefusedListenerIsAStartError) {
  platform.Script().listenerStatus = -1;
  MacDeviceMonitor monitor(Sink(), platform);
  std::string error;
  EXPECT_FALSE(monitor.Start("capture", error));
  EXPECT_EQ(error, "Failed to register CoreAudio device listener");
  EXPECT_FALSE(monitor.IsRunning());
  // The first route report must not go out when registration fails.
  EXPECT_TRUE(received.Now().empty());
}

}  // namespace
}  // namespace mac
