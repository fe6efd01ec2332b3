// PulseProcessTapProbe: connect, find the default sink's monitor, open and close a stream.
#include "platform/linux/PulseProcessTapProbe.h"

#include <pulse/error.h>

#include "platform/linux/PulseStatus.h"
#include "pulse_plumbing/PulseConnection.h"
#include "pulse_plumbing/RecordStream.h"

namespace mac {

ProcessTapCreation PulseProcessTapProbe::CreateProcessTap(const ProcessTapDescription&) {
  pulse_plumbing::PulseError error;
  auto connection = pulse_plumbing::PulseConnection::open("mac-system-audio-probe", error);
  if (!connection) {
    return {StatusFromPulseError(error), 0, error.text};
  }
  const auto sink = connection->defaultDevice(pulse_plumbing::DeviceKind::Sink);
  if (!sink) {
    const pulse_plumbing::PulseError failure = connection->lastError();
    // No answer is a timeout; an answer without a sink is the server's "No such entity".
    return failure.code == PA_OK
               ? ProcessTapCreation{-PA_ERR_NOENTITY, 0, "The sound server has no default sink"}
               : ProcessTapCreation{StatusFromPulseError(failure), 0, failure.text};
  }
  auto stream = pulse_plumbing::RecordStream::open(
      *connection, sink->monitorSourceName, {sink->sampleRate, 1, 10},
      [](std::vector<float>, std::uint64_t) {}, nullptr, error);
  if (!stream) {
    return {StatusFromPulseError(error), 0, error.text};
  }
  return {0, 0, ""};  // the stream closes here: nothing is left to destroy
}

}  // namespace mac
