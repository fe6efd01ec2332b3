// The echo canceller's desktop configuration, as the library built from third_party/ takes it:
// every value within the range the library would otherwise clamp it to, and the masking
// thresholds in the order the suppressor relies on (checked by the library only in debug builds,
// which ours is not).
#include <gtest/gtest.h>

#include "DesktopEchoControl.h"

namespace mossgate {
namespace {

TEST(DesktopAec3Config, TheLibraryTakesEveryValueAsGiven) {
  webrtc::EchoCanceller3Config config = DesktopAec3Config();
  EXPECT_TRUE(webrtc::EchoCanceller3Config::Validate(&config));
}

TEST(DesktopAec3Config, EachMaskBecomesTransparentBelowWhereItSuppresses) {
  using Tuning = webrtc::EchoCanceller3Config::Suppressor::Tuning;
  const webrtc::EchoCanceller3Config config = DesktopAec3Config();
  const struct {
    const char* what;
    const Tuning& tuning;
  } cases[] = {
      {"normal", config.suppressor.normal_tuning},
      {"near end", config.suppressor.nearend_tuning},
  };
  for (const auto& c : cases) {
    EXPECT_LT(c.tuning.mask_lf.enr_transparent, c.tuning.mask_lf.enr_suppress) << c.what;
    EXPECT_LT(c.tuning.mask_hf.enr_transparent, c.tuning.mask_hf.enr_suppress) << c.what;
  }
}

}  // namespace
}  // namespace mossgate
