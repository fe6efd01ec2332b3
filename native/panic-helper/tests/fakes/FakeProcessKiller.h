// A process killer that takes every connected socket's peer for pid 0, lets any pid be killed
// unless told to refuse it, and records which pids were captured and which of them were killed.
#pragma once

#include "platform/ProcessKiller.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vigil::testing {

class FakeProcessKiller final : public platform::ProcessKiller {
 public:
  std::shared_ptr<platform::PeerProcess> identifyPeer(int) override {
    return std::make_shared<Peer>();
  }

  platform::KillTarget target(std::int32_t pid, const platform::PeerProcess *) override {
    const std::lock_guard lock(mutex);
    if (refused.contains(pid)) return {nullptr, "is refused by the test"};
    captured.push_back(pid);
    return {std::make_shared<Process>(*this, pid), {}};
  }

  void refuse(std::int32_t pid) {
    const std::lock_guard lock(mutex);
    refused.insert(pid);
  }

  std::vector<std::int32_t> killedPids() const {
    const std::lock_guard lock(mutex);
    return killed;
  }

 private:
  class Peer final : public platform::PeerProcess {
   public:
    std::int32_t pid() const override { return 0; }
  };

  class Process final : public platform::CapturedProcess {
   public:
    Process(FakeProcessKiller &owner, std::int32_t pid) : owner_(owner), pid_(pid) {}
    void kill() override {
      const std::lock_guard lock(owner_.mutex);
      owner_.killed.push_back(pid_);
    }

   private:
    FakeProcessKiller &owner_;
    std::int32_t pid_;
  };

  mutable std::mutex mutex;
  std::set<std::int32_t> refused;
  std::vector<std::int32_t> captured;
  std::vector<std::int32_t> killed;
};

}  // namespace vigil::testing
