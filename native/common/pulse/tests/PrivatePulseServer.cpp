// Private and absent PulseAudio servers for the plumbing tests.
#include "PrivatePulseServer.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace pulse_plumbing::testing {
namespace {

// Starts and stops throwaway PulseAudio servers through a shell script and points this process's
// environment at them. The PrivatePulseServer constructor makes a temporary directory, runs the
// script's start and copies the variables it prints into a ScopedEnvironment, so a client must be
// opened after that. The destructor stops the server and deletes the directory; the environment
// member then puts the earlier values back.
std::string makeTemporaryDirectory() {
  // mkdtemp overwrites the six X in place, so the string passed in becomes the path returned.
  std::string pattern = (std::filesystem::temp_directory_path() / "pulse-test.XXXXXX").string();
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
  return pattern;
}

std::string captureOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char chunk[256];
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  pclose(pipe);
  return output;
}

}  // namespace

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
  // Only the first set of a name saves the old value; a later one would save the test's own.
  // nullopt records that the variable was unset, so the destructor removes it instead of leaving
  // it empty.
  if (!saved_.contains(name)) {
    const char* previous = getenv(name.c_str());
    saved_[name] = previous ? std::optional<std::string>(previous) : std::nullopt;
  }
  setenv(name.c_str(), value.c_str(), 1);
}

PrivatePulseServer::PrivatePulseServer() : directory_(makeTemporaryDirectory()) {
  // The script prints: export NAME='value' NAME='value' ...
  std::string exports = start();
  std::istringstream words(exports);
  int found = 0;
  for (std::string word; words >> word;) {
    size_t equals = word.find("='");
    if (equals == std::string::npos || word.back() != '\'') continue;
    // For A='xyz' the size is 7 and equals is 1, so the value starts at 3 and has 7 - 1 - 3 = 3
    // characters. The word "export" has no =' and was skipped.
    environment_.set(word.substr(0, equals), word.substr(equals + 2, word.size() - equals - 3));
    ++found;
  }
  if (found == 0) ADD_FAILURE() << "private PulseAudio did not start: " << exports;
}

std::string PrivatePulseServer::start() {
  return captureOutput(std::string(PULSE_SERVER_SCRIPT) + " start " + directory_);
}

void PrivatePulseServer::restart() {
  kill();
  // The output is only checked for being non-empty: the variables set by the constructor stay in
  // force.
  if (start().empty()) ADD_FAILURE() << "private PulseAudio did not start again";
}

void PrivatePulseServer::signal(int number) {
  pid_t pid = 0;
  std::ifstream(directory_ + "/pulse.pid") >> pid;
  // A missing or unreadable pid file leaves pid at 0 or below, and kill with 0 would signal the
  // test's own process group.
  if (pid <= 0 || ::kill(pid, number) != 0) ADD_FAILURE() << "no server process to signal";
}

void PrivatePulseServer::freeze() { signal(SIGSTOP); }

void PrivatePulseServer::thaw() { signal(SIGCONT); }

void PrivatePulseServer::kill() {
  runCommand(std::string(PULSE_SERVER_SCRIPT) + " stop " + directory_);
}

PrivatePulseServer::~PrivatePulseServer() {
  kill();
  std::filesystem::remove_all(directory_);
}

NoPulseServer::NoPulseServer() : directory_(makeTemporaryDirectory()) {
  environment_.set("PULSE_SERVER", "unix:" + directory_ + "/no-server");
  environment_.set("PULSE_COOKIE", directory_ + "/cookie");
}

NoPulseServer::~NoPulseServer() { std::filesystem::remove_all(directory_); }

int runCommand(const std::string& command) { return system(command.c_str()); }

}  // namespace pulse_plumbing::testing
