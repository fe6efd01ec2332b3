// The log's flood bound: see LogLimiter.h.
#include "LogLimiter.h"

#include <algorithm>

namespace vigil {
namespace {

std::string_view kindOf(std::string_view message) {
  // "force kill pid=12 id=a" has the kind "force kill pid". Without a '=' find gives npos, and the
  // size or the 64 character cap decides.
  return message.substr(0,
                        std::min({message.find('='), message.size(), LogLimiter::kMaxKindLength}));
}

}  // namespace

LogLimiter::Admission LogLimiter::admit(std::string_view message, Clock::time_point now) {
  Admission admission;
  Allowance &allowance = allowanceOf(message, now);
  refill(allowance, now);
  if (allowance.lines < 1) {
    // Counts kinds, not lines, so only a kind's first drop raises it; at zero, admit skips the
    // scan below.
    if (allowance.dropped++ == 0) ++kindsWithDrops;
    return admission;
  }
  allowance.lines -= 1;
  admission.admitted = true;
  // Any kind that may write again reports what it dropped, whichever kind writes next.
  for (auto it = kinds.begin(); kindsWithDrops > 0 && it != kinds.end(); ++it) {
    Allowance &other = it->second;
    if (other.dropped == 0) continue;
    refill(other, now);
    // The current kind has just paid for its line and may report with nothing left. Others need a
    // whole line of allowance, though the report does not use it up.
    if (&other != &allowance && other.lines < 1) continue;
    admission.reports.push_back("log suppressed lines count=" + std::to_string(other.dropped) +
                                " like=" + (it->first.empty() ? "(other kinds)" : it->first));
    other.dropped = 0;
    --kindsWithDrops;
  }
  return admission;
}

LogLimiter::Allowance &LogLimiter::allowanceOf(std::string_view message, Clock::time_point now) {
  std::string_view kind = kindOf(message);
  auto it = kinds.find(kind);
  if (it == kinds.end()) {
    // Once 256 kinds exist, new ones share the entry with the empty name, which try_emplace
    // creates or finds.
    if (kinds.size() >= kMaxKinds) kind = {};
    it = kinds.try_emplace(std::string(kind), Allowance{kBurstLines, now, 0}).first;
  }
  return it->second;
}

void LogLimiter::refill(Allowance &allowance, Clock::time_point now) const {
  const std::chrono::duration<double> elapsed = now - allowance.refilled;
  // Fractions add up: half a second gives 0.5 of a line.
  allowance.lines = std::min(kBurstLines, allowance.lines + elapsed.count() * kLinesPerSecond);
  allowance.refilled = now;
}

}  // namespace vigil
