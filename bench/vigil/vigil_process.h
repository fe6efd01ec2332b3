// A private `vigil` run: session file and socket in a temporary directory, the program started
// with --session, and stand-in application processes whose pids it may kill.
#pragma once

#include <sys/types.h>

#include <string>

class VigilProcess {
 public:
  VigilProcess(const std::string& vigilPath, const std::string& token);
  ~VigilProcess();
  VigilProcess(const VigilProcess&) = delete;
  VigilProcess& operator=(const VigilProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& endpoint() const { return endpoint_; }
  const std::string& directory() const { return dir_; }

 private:
  std::string dir_;
  std::string endpoint_;
  pid_t pid_ = -1;
};

// A child that only waits to be killed; the pid given to `vigil` as the application's.
pid_t SpawnStandIn();
// Monotonic ms at which the child died, or a negative value after the time-out.
double WaitForDeath(pid_t child, double timeoutMs);
void EndProcess(pid_t pid);
