// posix_spawnp with dup2 file actions; our pipe ends are close-on-exec.
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

// Starts a program with posix_spawnp and ends it again, each Child being sole owner of one pid and
// up to three pipe ends. SpawnChild gathers a dup2 action per requested stream, spawns, then
// closes the child's ends on our side; EndChild signals, reaps and closes ours. A field of -1
// holds nothing, so moved-from objects, repeated EndChild calls and the destructor all go through
// the same cleanup.
extern char** environ;

namespace {

// Pipe for one standard stream: the child's end is dup2'ed over `target`, ours is returned.
int AddPipe(posix_spawn_file_actions_t& actions, int target, std::vector<int>& childEnds) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const bool childReads = target == STDIN_FILENO;
  posix_spawn_file_actions_adddup2(&actions, childReads ? fds[0] : fds[1], target);
  childEnds.push_back(childReads ? fds[0] : fds[1]);
  return childReads ? fds[1] : fds[0];
}

}  // namespace

Child::Child(Child&& other) noexcept
    : pid(std::exchange(other.pid, -1)),
      stdinFd(std::exchange(other.stdinFd, -1)),
      stdoutFd(std::exchange(other.stdoutFd, -1)),
      stderrFd(std::exchange(other.stderrFd, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // Ends the process held so far first: overwriting its pid would leave it running and unreaped.
    EndChild(*this, SIGTERM);
    pid = std::exchange(other.pid, -1);
    stdinFd = std::exchange(other.stdinFd, -1);
    stdoutFd = std::exchange(other.stdoutFd, -1);
    stderrFd = std::exchange(other.stderrFd, -1);
  }
  return *this;
}

Child::~Child() { EndChild(*this, SIGTERM); }

Child SpawnChild(const std::vector<std::string>& argv, unsigned pipes) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  Child child;
  std::vector<int> childEnds;
  if (pipes & kPipeStdin) child.stdinFd = AddPipe(actions, STDIN_FILENO, childEnds);
  if (pipes & kPipeStdout) child.stdoutFd = AddPipe(actions, STDOUT_FILENO, childEnds);
  if (pipes & kPipeStderr) child.stderrFd = AddPipe(actions, STDERR_FILENO, childEnds);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While we held a copy of a write end, reading the child's output would never reach end of file.
  for (int fd : childEnds) ::close(fd);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return child;
}

void EndChild(Child& child, int signal) {
  // kill() with -1 would signal every process we may signal, not none.
  if (child.pid > 0) {
    ::kill(child.pid, signal);
    ::waitpid(child.pid, nullptr, 0);
    child.pid = -1;
  }
  for (int* fd : {&child.stdinFd, &child.stdoutFd, &child.stderrFd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}
