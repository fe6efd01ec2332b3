// Connecting and querying the server from the test environment, and failing without one.
#include <gtest/gtest.h>
#include <pulse/error.h>

#include "PrivatePulseServer.h"
#include "pulse_plumbing/PulseConnection.h"

namespace pulse_plumbing {
namespace {

// Opens connections and checks what the server's answers turn into: device fields, empty results
// or an error. Tests that need a special server, or none, construct that fixture before open,
// because it sets the environment through which the client finds its server. The two tests without
// a fixture use the server the environment already offers, and one of them expects virt_out to be
// its default sink.
TEST(PulseConnection, WithoutServerFailsWithTheServerErrorText) {
  testing::NoPulseServer noServer;
  PulseError error;
  EXPECT_EQ(PulseConnection::open("test", error), nullptr);
  EXPECT_EQ(error.code, PA_ERR_CONNECTIONREFUSED);
  EXPECT_EQ(error.text, "Connection refused");
}

TEST(PulseConnection, FindsDefaultSinkItsMonitorAndDefaultSource) {
  PulseError error;
  auto connection = PulseConnection::open("test", error);
  ASSERT_NE(connection, nullptr) << error.text;

  auto sink = connection->defaultDevice(DeviceKind::Sink);
  ASSERT_TRUE(sink);
  EXPECT_EQ(sink->name, "virt_out");
  EXPECT_EQ(sink->description, "Virtual_Output");
  EXPECT_EQ(sink->monitorSourceName, "virt_out.monitor");
  EXPECT_EQ(sink->sampleRate, 48000u);
  EXPECT_EQ(sink->channels, 2);

  // With virt_out's monitor as the default source, the sink query and the source query must lead
  // to the same device pair.
  auto source = connection->defaultDevice(DeviceKind::Source);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->name, "virt_out.monitor");
  EXPECT_EQ(source->sampleRate, 48000u);

  // The server assigns the indexes, so the test takes them from the answers above and checks that
  // lookup by index finds the same devices.
  auto sinkByIndex = connection->sinkInfo(sink->index);
  ASSERT_TRUE(sinkByIndex);
  EXPECT_EQ(sinkByIndex->name, "virt_out");
  auto sourceByIndex = connection->sourceInfo(source->index);
  ASSERT_TRUE(sourceByIndex);
  EXPECT_EQ(sourceByIndex->name, "virt_out.monitor");
}

TEST(PulseConnection, UnknownDeviceNamesGiveNothing) {
  PulseError error;
  auto connection = PulseConnection::open("test", error);
  ASSERT_NE(connection, nullptr) << error.text;
  EXPECT_FALSE(connection->sinkInfo("no_such_sink"));
  EXPECT_FALSE(connection->sourceInfo("no_such_source"));
  // The uint32_t argument selects the lookup by index; the two lines above look up by name.
  EXPECT_FALSE(connection->sinkInfo(uint32_t{4000}));
}

TEST(PulseConnection, ServerWithoutSinksHasNoDefaultSink) {
  testing::PrivatePulseServer server;
  // Given a module name, pactl unloads every instance of it, so the null sinks go and their
  // monitors with them. The connection must still open; only the default sink is empty.
  ASSERT_EQ(testing::runCommand("pactl unload-module module-null-sink"), 0);
  PulseError error;
  auto connection = PulseConnection::open("test", error);
  ASSERT_NE(connection, nullptr) << error.text;
  EXPECT_FALSE(connection->defaultDevice(DeviceKind::Sink));
}

TEST(PulseConnection, ReadsWhatADeviceSaysAboutItsRoute) {
  testing::PrivatePulseServer server;
  // The shell strips the outer double quotes; the inner single quotes reach the server and hold
  // the three properties together as one module argument.
  ASSERT_EQ(testing::runCommand("pactl load-module module-null-sink sink_name=bt_hp "
                                "\"sink_properties='device.description=WH-1000XM4 "
                                "device.form_factor=headphone device.bus=bluetooth'\" >/dev/null"),
            0);
  PulseError error;
  auto connection = PulseConnection::open("test", error);
  ASSERT_NE(connection, nullptr) << error.text;
  auto sink = connection->sinkInfo("bt_hp");
  ASSERT_TRUE(sink);
  EXPECT_EQ(sink->description, "WH-1000XM4");
  EXPECT_EQ(sink->formFactor, "headphone");
  EXPECT_EQ(sink->bus, "bluetooth");
  // A null sink has no ports.
  EXPECT_EQ(sink->activePort.name, "");
  EXPECT_EQ(sink->activePort.type, 0u);
  // virt_out was loaded without these two properties: a missing one must read as empty text, not
  // make the query fail.
  auto plain = connection->sinkInfo("virt_out");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->formFactor, "");
  EXPECT_EQ(plain->bus, "");
}

}  // namespace
}  // namespace pulse_plumbing
