// posix_spawn of xdotool reading commands from a pipe on its standard input.
#include "key_presser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "frame_socket.h"
#include "monotonic_clock.h"

// Keeps one xdotool process fed through a pipe: the constructor spawns it with the read end as
// standard input, Press writes it a command line, and the destructor closes the write end and
// reaps it.
extern char** environ;

KeyPresser::KeyPresser() {
  int pipeFds[2];
  // Close-on-exec keeps the write end out of xdotool, which would otherwise never see its input
  // end.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
  char* argv[] = {const_cast<char*>("xdotool"), const_cast<char*>("-"), nullptr};
  const int rc = posix_spawnp(&pid_, "xdotool", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[0]);
  stdinFd_ = pipeFds[1];
  if (rc != 0) throw std::runtime_error("cannot start xdotool");
}

KeyPresser::~KeyPresser() {
  ::close(stdinFd_);  // end of its script: xdotool exits
  ::waitpid(pid_, nullptr, 0);
}

double KeyPresser::Press(const std::string& keys) {
  const std::string line = "key --delay 0 " + keys + "\n";
  // Read before the write, so that a latency measured from it includes the pipe.
  const double now = NowMs();
  WriteAll(stdinFd_, line.data(), line.size());
  return now;
}
