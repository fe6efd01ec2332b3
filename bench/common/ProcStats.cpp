// /proc/PID/status for memory, /proc/PID/stat for CPU time, /proc/PID/task/*/status for
// switches, /proc/PID/io for write calls.
#include "ProcStats.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// Value of a "Name:   value ..." line of a status file, 0 when absent.
uint64_t StatusField(const std::filesystem::path& file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(name + ":")) return std::stoull(line.substr(name.size() + 1));
  }
  return 0;
}

}  // namespace

ProcessSample SampleProcess(pid_t pid) {
  const std::filesystem::path dir = "/proc/" + std::to_string(pid);
  std::ifstream stat(dir / "stat");
  std::string text;
  if (!std::getline(stat, text))
    throw std::runtime_error("process " + std::to_string(pid) + " is gone");

  ProcessSample s;
  s.residentMiB = double(StatusField(dir / "status", "VmRSS")) / 1024.0;
  s.peakResidentMiB = double(StatusField(dir / "status", "VmHWM")) / 1024.0;
  s.fileResidentMiB = double(StatusField(dir / "status", "RssFile")) / 1024.0;
  s.writeCalls = StatusField(dir / "io", "syscw");
  // Fields after the parenthesised command name; utime and stime are fields 14 and 15.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  uint64_t ticks = 0;
  for (int index = 3; fields >> field && index <= 15; ++index) {
    if (index >= 14) ticks += std::stoull(field);
  }
  s.cpuSeconds = double(ticks) / double(sysconf(_SC_CLK_TCK));
  for (const auto& task : std::filesystem::directory_iterator(dir / "task")) {
    s.voluntarySwitches += StatusField(task.path() / "status", "voluntary_ctxt_switches");
    s.involuntarySwitches += StatusField(task.path() / "status", "nonvoluntary_ctxt_switches");
  }
  return s;
}
