// Panic shutdown request, its acknowledgement and the forced termination (placeholder).
#include "PanicHelper.h"

namespace vigil {

void PanicHelper::handleHotkey() {}

void PanicHelper::requestPanicShutdown() {}

void PanicHelper::scheduleForceTerminate(std::int32_t, const std::string &) {}

void PanicHelper::applyPanicShutdownAck(const std::string &, bool, bool) {}

} // namespace vigil
