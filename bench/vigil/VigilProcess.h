// A private `vigil` run: session file and socket in a temporary directory, the program started
// with --session, and stand-in application processes whose pids it may kill.
#pragma once

#include <sys/types.h>

#include <string>

#include "ChildProcess.h"

class VigilProcess {
 public:
  VigilProcess(const std::string& vigilPath, const std::string& token);
  ~VigilProcess();
  VigilProcess(const VigilProcess&) = delete;
  VigilProcess& operator=(const VigilProcess&) = delete;

  pid_t pid() const { return vigil_.pid; }
  const std::string& endpoint() const { return endpoint_; }
  const std::string& directory() const { return dir_; }

 private:
  std::string dir_;
  std::string endpoint_;
  Child vigil_;
};

// A child that only waits to be killed; the pid given to `vigil` as the application's.
Child SpawnStandIn();
// A stand-in that connects to the endpoint itself, so that it is the socket's peer (the watchdog
// kills only its peer or the peer's ancestor), and hands the connected descriptor back.
struct ConnectedStandIn {
  Child child;
  int socketFd = -1;
};
ConnectedStandIn SpawnConnectedStandIn(const std::string& endpoint);
// Monotonic ms at which the child died (then reaped), or a negative value after the time-out.
double WaitForDeath(Child& child, double timeoutMs);
