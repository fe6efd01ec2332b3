// The scripted portal (fake-portal.py) as a child process of a C++ test: started on the session
// bus of the environment, driven by JSON commands on its standard input, its records (one JSON
// line per call it got) read from its standard output.
#pragma once

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

extern char **environ;

namespace vigil::testing {

class FakePortalProcess {
 public:
  // script: how the portal answers from the start (see fake-portal.py).
  explicit FakePortalProcess(const nlohmann::json &script = nlohmann::json::object()) {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    const std::string scriptPath = std::string(VIGIL_TESTS_DIR) + "/fakes/fake-portal.py";
    const std::string scriptText = script.dump();
    char *argv[] = {const_cast<char *>("/usr/bin/python3"), const_cast<char *>(scriptPath.c_str()),
                    const_cast<char *>(scriptText.c_str()), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    input_ = toChild[1];
    output_ = fromChild[0];
  }

  ~FakePortalProcess() {
    ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(output_);
  }
  FakePortalProcess(const FakePortalProcess &) = delete;
  FakePortalProcess &operator=(const FakePortalProcess &) = delete;

  bool started() const { return pid_ > 0; }

  // Records of `event` so far; reads what the portal has written meanwhile.
  std::vector<nlohmann::json> calls(const std::string &event) {
    readAvailable();
    std::vector<nlohmann::json> found;
    for (const auto &record : records_) {
      if (record.value("event", "") == event) found.push_back(record);
    }
    return found;
  }

  // Sends a command and waits (pumping with `pump`) until the portal has done it.
  bool command(nlohmann::json order, const std::function<bool(std::function<bool()>)> &pump) {
    const std::size_t done = calls("done").size();
    const std::string line = order.dump() + "\n";
    if (::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return false;
    return pump([&] { return calls("done").size() > done; });
  }

 private:
  void readAvailable() {
    pollfd ready{output_, POLLIN, 0};
    while (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
      char buffer[4096];
      const auto got = ::read(output_, buffer, sizeof buffer);
      if (got <= 0) break;
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      records_.push_back(nlohmann::json::parse(pending_.substr(0, end)));
      pending_.erase(0, end + 1);
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
  std::vector<nlohmann::json> records_;
};

}  // namespace vigil::testing
