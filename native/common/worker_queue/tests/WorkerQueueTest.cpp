// WorkerQueue: posting order, delays that order after undelayed work, waiting for a task, and a
// close that drops what is pending.
#include "worker_queue/WorkerQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>

namespace worker_queue {
namespace {

using namespace std::chrono_literals;

// Records the order tasks ran in; safe from any worker.
class RunOrder {
 public:
  std::function<void()> step(char name) {
    return [this, name] {
      const std::lock_guard guard(lock_);
      order_ += name;
    };
  }
  std::string order() {
    const std::lock_guard guard(lock_);
    return order_;
  }

 private:
  std::mutex lock_;
  std::string order_;
};

TEST(WorkerQueue, OneWorkerRunsTasksInPostingOrderAndRunAndWaitComesAfterThem) {
  WorkerQueue queue;
  RunOrder runs;
  for (char name : std::string("abcdef")) queue.post(runs.step(name));
  queue.runAndWait(runs.step('z'));
  EXPECT_EQ(runs.order(), "abcdefz");
}

TEST(WorkerQueue, DelayedTaskRunsAfterUndelayedOnesPostedLater) {
  WorkerQueue queue;
  RunOrder runs;
  std::promise<void> delayedRan;
  queue.postAfter(50ms, [&] {
    runs.step('d')();
    delayedRan.set_value();
  });
  queue.post(runs.step('a'));
  queue.postAfter(0ms, runs.step('b'));
  delayedRan.get_future().wait();
  EXPECT_EQ(runs.order(), "abd");
}

TEST(WorkerQueue, SeveralWorkersRunTasksSideBySide) {
  WorkerQueue queue(2);
  std::promise<void> secondStarted;
  std::promise<void> firstDone;
  // The first task waits for the second: with one worker this would never end.
  queue.post([&] {
    secondStarted.get_future().wait();
    firstDone.set_value();
  });
  queue.post([&] { secondStarted.set_value(); });
  firstDone.get_future().wait();
}

TEST(WorkerQueue, CloseDropsPendingTasksAndLaterOnesNeverRun) {
  std::atomic<int> ran{0};
  WorkerQueue queue;
  queue.postAfter(60s, [&] { ++ran; });
  queue.close();
  queue.post([&] { ++ran; });
  queue.runAndWait([&] { ++ran; });
  queue.close();
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace worker_queue
