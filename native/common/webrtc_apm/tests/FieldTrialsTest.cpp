// The echo canceller's field trials (1.x and 2.x releases): installed once per process, keeping
// the host's other trials and winning over a host trial of the same name. Runs in its own process
// because field trials are process-wide.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ApmEngine.h"
#include "DesktopFieldTrials.h"

namespace webrtc::field_trial {
const char* GetFieldTrialString();
void InitFieldTrialsFromString(const char* trialsString);
}  // namespace webrtc::field_trial

namespace mossgate {
namespace {

constexpr std::string_view kTuning =
    "WebRTC-Aec3SuppressorTuningOverride/"
    "normal_tuning_mask_lf_enr_transparent:0.18,normal_tuning_mask_lf_enr_suppress:0.24,"
    "normal_tuning_mask_hf_enr_transparent:0.04,normal_tuning_mask_hf_enr_suppress:0.07,"
    "normal_tuning_max_inc_factor:1.7,normal_tuning_max_dec_factor_lf:0.12/";

TEST(FieldTrials, InstalledOnceKeepingTheHostsTrialsAndWinningOverThem) {
  // The host installed its own trials before any engine existed, one of them with our name.
  static const char kHostTrials[] =
      "Host-OwnTrial/Enabled/WebRTC-Aec3EnforceConservativeHfSuppression/Disabled/";
  webrtc::field_trial::InitFieldTrialsFromString(kHostTrials);

  ApmEngine first({48000, 1, 0});
  const char* installed = webrtc::field_trial::GetFieldTrialString();
  ASSERT_NE(installed, nullptr);
  const std::string trials = installed;
  EXPECT_NE(trials.find("Host-OwnTrial/Enabled/"), std::string::npos) << trials;
  EXPECT_NE(trials.find("WebRTC-Aec3EnforceConservativeHfSuppression/Enabled/"), std::string::npos)
      << trials;
  EXPECT_EQ(trials.find("Disabled"), std::string::npos) << trials;
  EXPECT_NE(trials.find(kTuning), std::string::npos) << trials;

  // Later engines and resets reuse the installed text instead of merging again.
  ApmEngine second({16000, 2, 0});
  first.Reset();
  EXPECT_EQ(webrtc::field_trial::GetFieldTrialString(), installed);
}

TEST(FieldTrials, MergeSortsByNamePrefersTheSecondTextAndDropsAMalformedOne) {
  struct Case {
    const char* what;
    std::string_view kept;
    std::string_view preferred;
    std::string_view merged;
  };
  const Case cases[] = {
      {"nothing kept", "", "B/1/", "B/1/"},
      {"same name", "B/0/A/x/", "B/1/", "A/x/B/1/"},
      {"a repeat of the same group", "A/x/A/x/", "B/1/", "A/x/B/1/"},
      {"unterminated", "A/x/C", "B/1/", "B/1/"},
      {"empty name", "/x/", "B/1/", "B/1/"},
      {"empty group", "A//", "B/1/", "B/1/"},
      {"one name, two groups", "A/x/A/y/", "B/1/", "B/1/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MergeFieldTrials(c.kept, c.preferred), c.merged) << c.what;
  }
}

}  // namespace
}  // namespace mossgate
