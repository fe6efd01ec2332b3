// A process killer that records which pids were captured and which of them were killed.
#pragma once

#include "platform/ProcessKiller.h"

#include <mutex>
#include <vector>

namespace vigil::testing {

class FakeProcessKiller final : public platform::ProcessKiller {
 public:
  std::shared_ptr<platform::CapturedProcess> capture(std::int32_t pid) override {
    const std::lock_guard lock(mutex);
    captured.push_back(pid);
    return std::make_shared<Process>(*this, pid);
  }

  // The socket pairs of these tests are the test's own: every pid counts as the peer's.
  bool isSelfOrAncestor(std::int32_t, std::int32_t) override { return true; }

  std::vector<std::int32_t> killedPids() const {
    const std::lock_guard lock(mutex);
    return killed;
  }

 private:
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
  std::vector<std::int32_t> captured;
  std::vector<std::int32_t> killed;
};

}  // namespace vigil::testing
