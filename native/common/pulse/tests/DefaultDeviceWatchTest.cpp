// Default-device watch against a private server whose default sink and source are switched.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "PrivatePulseServer.h"
#include "pulse_plumbing/DefaultDeviceWatch.h"

namespace pulse_plumbing {
namespace {

using namespace std::chrono_literals;

// Switches the defaults of a private server with pactl and checks which names a watch reports. The
// handler made by Changes stores each name and its thread id under the mutex and wakes the test
// thread, which blocks in waitForCount. The handler points into Changes, so Changes is declared
// before the watch and outlives it. The tests load their extra sinks before opening the watch, and
// stop it before comparing the whole list, so a surplus report fails as surely as a missing one.
struct Changes {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> names;
  std::vector<std::thread::id> threads;

  DefaultDeviceWatch::ChangeHandler handler() {
    return [this](const std::string& name) {
      std::lock_guard lock(mutex);
      names.push_back(name);
      threads.push_back(std::this_thread::get_id());
      changed.notify_all();
    };
  }
  // The count is the total since the start, not the number of new reports; the result is false if
  // 20 s pass without reaching it.
  bool waitForCount(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return names.size() >= count; });
  }
};

TEST(DefaultDeviceWatch, ReportsEachChangeOfTheWatchedDefaultOnly) {
  testing::PrivatePulseServer server;
  ASSERT_EQ(testing::runCommand("pactl load-module module-null-sink sink_name=usb_hp "
                                "sink_properties=device.description=USB_Headphones >/dev/null"),
            0);
  PulseError error;
  auto connection = PulseConnection::open("test", error);
  ASSERT_NE(connection, nullptr) << error.text;
  Changes sinkChanges;
  auto watch =
      DefaultDeviceWatch::open(*connection, DeviceKind::Sink, sinkChanges.handler(), error);
  ASSERT_NE(watch, nullptr) << error.text;

  // The source is switched first: if a sink watch reported it, usb_hp.monitor would head the list
  // and the comparison below would fail.
  ASSERT_EQ(testing::runCommand("pactl set-default-source usb_hp.monitor"), 0);
  ASSERT_EQ(testing::runCommand("pactl set-default-sink usb_hp"), 0);
  ASSERT_TRUE(sinkChanges.waitForCount(1));
  ASSERT_EQ(testing::runCommand("pactl set-default-sink virt_out"), 0);
  ASSERT_TRUE(sinkChanges.waitForCount(2));
  watch->stop();

  std::lock_guard lock(sinkChanges.mutex);
  EXPECT_EQ(sinkChanges.names, (std::vector<std::string>{"usb_hp", "virt_out"}));
  // Both entries exist here, since waitForCount(2) has succeeded. The handler must run off the
  // test thread, and on the same thread both times.
  EXPECT_NE(sinkChanges.threads[0], std::this_thread::get_id());
  EXPECT_EQ(sinkChanges.threads[0], sinkChanges.threads[1]);
}

TEST(DefaultDeviceWatch, WatchesTheDefaultSourceAndStopsReporting) {
  testing::PrivatePulseServer server;
  ASSERT_EQ(testing::runCommand("pactl load-module module-null-sink sink_name=mic_feed >/dev/null"),
            0);
  PulseError error;
  auto connection = PulseConnection::open("test", error);
  ASSERT_NE(connection, nullptr) << error.text;
  Changes sourceChanges;
  auto watch =
      DefaultDeviceWatch::open(*connection, DeviceKind::Source, sourceChanges.handler(), error);
  ASSERT_NE(watch, nullptr) << error.text;

  ASSERT_EQ(testing::runCommand("pactl set-default-source mic_feed.monitor"), 0);
  ASSERT_TRUE(sourceChanges.waitForCount(1));
  watch->stop();
  // This switch comes after stop, so it must leave no trace; the pause gives a late report time to
  // arrive before the list is read.
  ASSERT_EQ(testing::runCommand("pactl set-default-source virt_out.monitor"), 0);
  std::this_thread::sleep_for(100ms);

  std::lock_guard lock(sourceChanges.mutex);
  EXPECT_EQ(sourceChanges.names, std::vector<std::string>{"mic_feed.monitor"});
}

TEST(DefaultDeviceWatch, ReportsChangesOfTheDefaultDeviceItselfWhenAsked) {
  testing::PrivatePulseServer server;
  ASSERT_EQ(testing::runCommand("pactl load-module module-null-sink sink_name=other >/dev/null"),
            0);
  PulseError error;
  auto connection = PulseConnection::open("test", error);
  ASSERT_NE(connection, nullptr) << error.text;
  Changes changes;
  // Both callbacks write to one list, a change of the device itself as "itself" and a switch as
  // the new name, so their relative order can be checked too.
  auto record = changes.handler();
  auto watch = DefaultDeviceWatch::open(*connection, DeviceKind::Sink, record, error,
                                        [record] { record("itself"); });
  ASSERT_NE(watch, nullptr) << error.text;

  // The server reports volume changes as changes of the device: those of another sink, or of
  // a source, are not the default sink's.
  ASSERT_EQ(testing::runCommand("pactl set-sink-volume other 40%"), 0);
  ASSERT_EQ(testing::runCommand("pactl set-source-volume virt_out.monitor 40%"), 0);
  ASSERT_EQ(testing::runCommand("pactl set-sink-volume virt_out 50%"), 0);
  // Waiting here puts "itself" in the list before the switch is requested, which fixes the
  // expected order.
  ASSERT_TRUE(changes.waitForCount(1));
  // After a switch the new default is the one watched.
  ASSERT_EQ(testing::runCommand("pactl set-default-sink other"), 0);
  ASSERT_TRUE(changes.waitForCount(2));
  // virt_out is no longer the default, so its change must add nothing and the third entry has to
  // come from other.
  ASSERT_EQ(testing::runCommand("pactl set-sink-volume virt_out 60%"), 0);
  ASSERT_EQ(testing::runCommand("pactl set-sink-volume other 50%"), 0);
  ASSERT_TRUE(changes.waitForCount(3));
  // waitForCount(3) is content with three entries; the pause lets a wrongly reported fourth show
  // up.
  std::this_thread::sleep_for(100ms);
  watch->stop();

  std::lock_guard lock(changes.mutex);
  EXPECT_EQ(changes.names, (std::vector<std::string>{"itself", "other", "itself"}));
}

}  // namespace
}  // namespace pulse_plumbing
