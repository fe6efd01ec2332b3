// Restore launch of the host application after a panic (placeholder).
#include "PanicHelper.h"

namespace vigil {

void PanicHelper::beginRestoreLaunchLocked(const std::string &) {}

void PanicHelper::performRestoreLaunch(std::int64_t) {}

std::optional<std::string> PanicHelper::mainAppBundleURL() const { return std::nullopt; }

void PanicHelper::clearRestoreLaunchPending(std::int64_t) {}

} // namespace vigil
