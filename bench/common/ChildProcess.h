// Child processes for the process-level benchmarks: spawned from PATH with optional pipes to
// their standard streams, and ended by pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

enum ChildPipes : unsigned { kNoPipes = 0, kPipeStdin = 1, kPipeStdout = 2, kPipeStderr = 4 };

// Owns the process: destruction ends it with SIGTERM unless EndChild already did.
struct Child {
  pid_t pid = -1;
  int stdinFd = -1;  // our end of each requested pipe, -1 otherwise
  int stdoutFd = -1;
  int stderrFd = -1;

  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();
};

// Throws std::runtime_error when the program cannot be started.
Child SpawnChild(const std::vector<std::string>& argv, unsigned pipes);
// Sends the signal, waits for the child and closes the pipe ends still held.
void EndChild(Child& child, int signal);
