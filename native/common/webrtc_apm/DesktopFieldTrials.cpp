// Merges and installs the desktop field trials. The merge is ours rather than the library's
// MergeFieldTrialsStrings, whose parameters are abseil's string_view: only functions of plain C
// types are called, so the backend links against any abseil build of the library.
#include "DesktopFieldTrials.h"

#include <map>
#include <optional>

// Exported by the library, whose field-trial header is not installed.
namespace webrtc::field_trial {
const char* GetFieldTrialString();
// Keeps the pointer: the text must live as long as the process.
void InitFieldTrialsFromString(const char* trialsString);
}  // namespace webrtc::field_trial

namespace mossgate {

namespace {

// The tuning DesktopAec3Config.cpp starts from, in the only form a system library takes; a change
// there reaches the system libraries only when made here too.
constexpr char kDesktopAec3FieldTrials[] =
    "WebRTC-Aec3SuppressorTuningOverride/"
    "normal_tuning_mask_lf_enr_transparent:0.18,normal_tuning_mask_lf_enr_suppress:0.24,"
    "normal_tuning_mask_hf_enr_transparent:0.04,normal_tuning_mask_hf_enr_suppress:0.07,"
    "normal_tuning_max_inc_factor:1.7,normal_tuning_max_dec_factor_lf:0.12/"
    "WebRTC-Aec3EnforceConservativeHfSuppression/Enabled/";

using TrialMap = std::map<std::string, std::string, std::less<>>;

// The text's pairs, or nothing when any part is empty, unterminated or names a trial twice
// with different groups.
std::optional<TrialMap> ParseTrials(std::string_view text) {
  TrialMap trials;
  while (!text.empty()) {
    const size_t nameEnd = text.find('/');
    if (nameEnd == 0 || nameEnd == std::string_view::npos) {
      return std::nullopt;
    }
    const size_t groupEnd = text.find('/', nameEnd + 1);
    if (groupEnd == nameEnd + 1 || groupEnd == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view name = text.substr(0, nameEnd);
    const std::string_view group = text.substr(nameEnd + 1, groupEnd - nameEnd - 1);
    const auto [it, inserted] = trials.emplace(name, group);
    if (!inserted && it->second != group) {
      return std::nullopt;
    }
    text.remove_prefix(groupEnd + 1);
  }
  return trials;
}

}  // namespace

std::string MergeFieldTrials(std::string_view kept, std::string_view preferred) {
  TrialMap merged = ParseTrials(kept).value_or(TrialMap{});
  for (auto& [name, group] : ParseTrials(preferred).value_or(TrialMap{})) {
    merged.insert_or_assign(name, std::move(group));
  }
  std::string text;
  for (const auto& [name, group] : merged) {
    text.append(name).append("/").append(group).append("/");
  }
  return text;
}

void EnsureDesktopAec3FieldTrials() {
  static std::string mergedFieldTrials;
  static bool initialized = false;
  if (initialized) {
    return;
  }
  const char* installed = webrtc::field_trial::GetFieldTrialString();
  mergedFieldTrials =
      MergeFieldTrials(installed != nullptr ? installed : "", kDesktopAec3FieldTrials);
  webrtc::field_trial::InitFieldTrialsFromString(mergedFieldTrials.c_str());
  initialized = true;
}

}  // namespace mossgate
