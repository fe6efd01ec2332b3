// Whether the process may tap system audio: a short-lived private process tap, made and destroyed.
#include "SystemAudioProbe.h"

#include "FourCharCode.h"

namespace mac {

SystemAudioProbeResult ProbeSystemAudio(ProcessTapProbe& taps) {
  SystemAudioProbeResult result;
  // Returns before any tap is requested. The status stays 0 here, as it does on success, so only
  // the outcome tells the two apart.
  if (!taps.SystemSupportsProcessTaps()) {
    result.message = kProcessTapsUnsupportedMessage;
    return result;
  }
  const ProcessTapDescription description{kProbeTapName, true, 0};
  const ProcessTapCreation creation = taps.CreateProcessTap(description);
  result.status = creation.status;
  result.statusCode = FourCharCodeFromOSStatus(creation.status);
  if (creation.status == 0) {
    // An id of 0 is taken as no tap to destroy, yet the zero status still counts as created.
    if (creation.tapId != 0) {
      taps.DestroyProcessTap(creation.tapId);
    }
    result.outcome = SystemAudioProbeResult::Outcome::TapCreated;
    return result;
  }
  result.outcome = SystemAudioProbeResult::Outcome::TapRefused;
  result.permissionDenied = creation.status == kPermissionDeniedStatus;
  // The platform's own text wins. Without it, status 560492391, the permission one, gives
  // "CoreAudio returned 560492391" followed by its statusCode in parentheses.
  result.message = !creation.failure.empty()
                       ? creation.failure
                       : "CoreAudio returned " + std::to_string(creation.status) + " (" +
                             result.statusCode + ")";
  return result;
}

}  // namespace mac
