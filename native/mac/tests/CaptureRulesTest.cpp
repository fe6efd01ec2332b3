// The addon's plain rules: PCM conversion, status codes as text, tap sizing and route kinds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "FourCharCode.h"
#include "PcmConversion.h"
#include "RouteKind.h"
#include "TapRules.h"

namespace mac {
namespace {

std::vector<std::int16_t> ConvertMono(std::vector<float> samples) {
  const float* channels[] = {samples.data()};
  return ConvertToInterleavedPcm16(channels, static_cast<std::uint32_t>(samples.size()), 1);
}

TEST(ConvertToInterleavedPcm16, ClampsScalesAndTruncates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(ConvertMono({1.5f, 1.0f, -1.0f, -2.0f, 0.5f, -0.5f, nan, 0.0f, inf, -inf}),
            (std::vector<std::int16_t>{32767, 32767, -32767, -32767, 16383, -16383, 0, 0, 32767,
                                       -32767}));
}

TEST(ConvertToInterleavedPcm16, InterleavesFrameByFrame) {
  const std::vector<float> left{0.0f, 0.5f, 1.0f};
  const std::vector<float> right{-0.5f, -1.0f, 0.25f};
  const float* channels[] = {left.data(), right.data()};
  EXPECT_EQ(ConvertToInterleavedPcm16(channels, 3, 2),
            (std::vector<std::int16_t>{0, -16383, 16383, -32767, 32767, 8191}));
}

TEST(ConvertToInterleavedPcm16, EmptyWhenNoFramesOrChannels) {
  const std::vector<float> left{0.5f};
  const float* channels[] = {left.data()};
  EXPECT_TRUE(ConvertToInterleavedPcm16(channels, 0, 1).empty());
  EXPECT_TRUE(ConvertToInterleavedPcm16(channels, 1, 0).empty());
}

TEST(FourCharCodeFromOSStatus, PrintableBytesOrSignedDecimal) {
  struct Case {
    std::int32_t status;
    std::string text;
  };
  const Case cases[] = {
      {0x21686F67, "!hog"},        // the permissions error
      {0x64496E20, "dIn "},        // a trailing space is printable
      {0x20202020, "    "},        // so is an all-space code
      {0x7E7E7E7E, "~~~~"},        // the last printable byte
      {0x7F686F67, "2137550695"},  // top byte 0x7F is not printable
      {0x21686F1F, "560492319"},   // nor is a control byte at the end
      {0, "0"},
      {-50, "-50"},
      {static_cast<std::int32_t>(0xE1686F67),
       "-513249433"},  // bytes from 0x80 up count as not printable
      {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FourCharCodeFromOSStatus(c.status), c.text) << c.status;
  }
}

TEST(TapRules, ChannelCount) {
  EXPECT_EQ(TapChannelCount(2, 1), 1u);  // mono asked for
  EXPECT_EQ(TapChannelCount(6, 2), 6u);  // anything else takes the device's count
  EXPECT_EQ(TapChannelCount(6, 0), 6u);
  EXPECT_EQ(TapChannelCount(6, 8), 6u);
  EXPECT_EQ(TapChannelCount(0, 2), 1u);  // a device without channels still gives one
}

TEST(TapRules, FrameCount) {
  EXPECT_EQ(TapFrameCount(48000, 20, 960), 960u);
  EXPECT_EQ(TapFrameCount(16000, 20, 960), 320u);
  EXPECT_EQ(TapFrameCount(48000, 10, 480), 480u);
  EXPECT_EQ(TapFrameCount(48000, 0, 960), 960u);  // zero falls back
  EXPECT_EQ(TapFrameCount(48000, 0, 480), 480u);
  EXPECT_EQ(TapFrameCount(44100, 1, 960), 44u);  // truncated
  // 48000 × 4294967295 / 1000 = 206158430160, of which the low 32 bits are kept.
  EXPECT_EQ(TapFrameCount(48000, 4294967295u, 960), static_cast<std::uint32_t>(206158430160ULL));
  EXPECT_EQ(TapFrameCount(std::nan(""), 20, 960), 960u);
  EXPECT_EQ(TapFrameCount(1e300, 20, 960), 960u);  // no low bits left to keep
}

TEST(RouteKind, KeywordsGiveHeadsetOnEitherFlow) {
  struct Case {
    const char* name;
    bool isRender;
    const char* kind;
  };
  const Case cases[] = {
      {"Desk Speakers", true, "speaker"},
      {"Desk Microphone", false, "unknown"},
      {"My AirPods", true, "headset"},
      {"My AirPods", false, "headset"},
      {"USB Headphones", true, "headset"},
      {"Car Hands-Free", false, "headset"},
      {"BLUETOOTH AUDIO", true, "headset"},
      {"Gaming HEADSET", false, "headset"},
      {"earbud", true, "headset"},
      {"handsfree kit", true, "headset"},
      {"Hands Free", true, "speaker"},  // the keyword needs its hyphen or no space
      {"", true, "speaker"},
      {"", false, "unknown"},
      {"Écouteurs HEADPHONE", true, "headset"},  // bytes beyond ASCII do not disturb the match
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RouteKindForDeviceName(c.name, c.isRender), c.kind)
        << c.name << " render=" << c.isRender;
  }
}

// Where Linux says the sound goes, in the order the rule asks: the active port's type, its
// name, the form factor, the bus, then the name's keywords. Each case gives both flows' kinds.
TEST(RouteKind, TheFirstSourceThatKnowsDecides) {
  struct Case {
    const char* what;
    DeviceRoute route;
    const char* render;
    const char* capture;
  };
  const Case cases[] = {
      {"a laptop card with headphones plugged in",
       {"Built-in Audio Analog Stereo", "analog-output-headphones", "headphones", "internal",
        "pci"},
       "headset",
       "headset"},
      {"the same card on its speakers",
       {"Built-in Audio Analog Stereo", "analog-output-speaker", "speaker", "internal", "pci"},
       "speaker",
       "unknown"},
      {"a Bluetooth headset named after the product",
       {"WH-1000XM4", "headphone-output", "headphones", "headphone", "bluetooth"},
       "headset",
       "headset"},
      {"a Bluetooth loudspeaker: its speaker port outweighs the bus",
       {"Bluetooth Speaker", "speaker-output", "speaker", "speaker", "bluetooth"},
       "speaker",
       "unknown"},
      {"every port type at the ear", {"X", "", "headset", "", ""}, "headset", "headset"},
      {"", {"X", "", "handset", "", ""}, "headset", "headset"},
      {"", {"X", "", "earpiece", "", ""}, "headset", "headset"},
      {"", {"X", "", "handsfree", "", ""}, "headset", "headset"},
      {"a port type that says nothing leaves it to the port's name",
       {"X", "[Out] Headphones", "analog", "", ""},
       "headset",
       "headset"},
      {"a speaker port's name over a headset form factor",
       {"Headset", "analog-output-speaker", "", "headset", ""},
       "speaker",
       "unknown"},
      {"a headset microphone port",
       {"X", "analog-input-headset-mic", "", "", ""},
       "headset",
       "headset"},
      {"a port name without either word leaves it to the form factor",
       {"X", "analog-output", "", "headset", ""},
       "headset",
       "headset"},
      {"", {"X", "", "", "hands-free", ""}, "headset", "headset"},
      {"a known form factor away from the ear outweighs the bus and the name",
       {"Bluetooth Headphones", "", "", "car", "bluetooth"},
       "speaker",
       "unknown"},
      {"", {"USB Headset", "", "", "webcam", "usb"}, "speaker", "unknown"},
      {"an unknown form factor leaves it to the bus",
       {"X", "", "", "wearable", "bluetooth"},
       "headset",
       "headset"},
      {"a bus other than Bluetooth leaves it to the name",
       {"USB Headset", "", "", "", "usb"},
       "headset",
       "headset"},
      {"", {"USB Audio", "", "", "", "usb"}, "speaker", "unknown"},
      {"nothing but the name, as on a null sink",
       {"USB_Headphones", "", "", "", ""},
       "headset",
       "headset"},
      {"values are matched without regard to case",
       {"X", "", "HEADPHONES", "", ""},
       "headset",
       "headset"},
      {"", {"X", "", "", "", "Bluetooth"}, "headset", "headset"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RouteKindForRoute(c.route, true), c.render) << c.what << " " << c.route.name;
    EXPECT_EQ(RouteKindForRoute(c.route, false), c.capture) << c.what << " " << c.route.name;
  }
}

TEST(RouteKind, WithoutName) {
  EXPECT_EQ(RouteKindWithoutName(true), "speaker");
  EXPECT_EQ(RouteKindWithoutName(false), "unknown");
}

}  // namespace
}  // namespace mac
