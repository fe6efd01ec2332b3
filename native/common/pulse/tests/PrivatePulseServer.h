// A PulseAudio server of the test's own (scripts/pulse-server.sh in a temporary directory),
// pointed to by this process's environment while it lives; and an environment with no server.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace pulse_plumbing::testing {

// Sets environment variables and puts the previous values back on destruction.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  void set(const std::string& name, const std::string& value);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class PrivatePulseServer {
 public:
  PrivatePulseServer();  // starts it; fails the test on error
  ~PrivatePulseServer();
  PrivatePulseServer(const PrivatePulseServer&) = delete;
  PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;
  void kill();     // stops it and waits until it is gone
  void restart();  // kills it and starts it again on the same socket
  // Stops (SIGSTOP) or continues the server process: stopped, it answers nothing.
  void freeze();
  void thaw();

 private:
  std::string start();  // the script's output
  void signal(int number);

  std::string directory_;
  ScopedEnvironment environment_;
};

// Points PULSE_SERVER at a socket nobody listens on.
class NoPulseServer {
 public:
  NoPulseServer();
  ~NoPulseServer();
  NoPulseServer(const NoPulseServer&) = delete;
  NoPulseServer& operator=(const NoPulseServer&) = delete;

 private:
  std::string directory_;
  ScopedEnvironment environment_;
};

// Runs a shell command (pactl and the like); returns its exit status.
int runCommand(const std::string& command);

}  // namespace pulse_plumbing::testing
