// Figures of a running process read from /proc: resident memory, CPU time, context switches.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct ProcessSample {
  double residentMiB = 0;          // VmRSS
  double peakResidentMiB = 0;      // VmHWM
  double fileResidentMiB = 0;      // RssFile: mapped files, mostly shared libraries
  double cpuSeconds = 0;           // user + system time of all threads
  uint64_t voluntarySwitches = 0;  // summed over all threads: each is one wake-up from a wait
  uint64_t involuntarySwitches = 0;
  uint64_t writeCalls = 0;  // syscw of /proc/PID/io
};

// Throws std::runtime_error when the process is gone.
ProcessSample SampleProcess(pid_t pid);
