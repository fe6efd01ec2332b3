// writeFrame throughput into a pipe, in records per second that reach the reader for 20 ms
// records (48 kHz stereo float), beside one plain write() per record of the same bytes (the
// pipe's limit). Records that writeFrame drops from a full backlog do not count.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "SysaudioRelay.h"

namespace {

constexpr int64_t kSampleRate = 48000;
constexpr int64_t kChannels = 2;
constexpr int64_t kFloatTag = 2;
constexpr size_t kRecordPayload = 960 * kChannels * sizeof(float);  // 20 ms
constexpr size_t kRecordBytes = 4 + 32 + kRecordPayload;

// Points standard output at a pipe that a thread drains into nothing, for the object's lifetime.
class StdoutIntoDrainedPipe {
 public:
  StdoutIntoDrainedPipe() {
    std::cout.flush();
    std::fflush(stdout);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    savedStdout_ = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    drain_ = std::thread([this, fd = fds[0]] {
      std::vector<char> sink(1 << 16);
      ssize_t n;
      while ((n = ::read(fd, sink.data(), sink.size())) > 0) drained_ += uint64_t(n);
      ::close(fd);
    });
  }
  ~StdoutIntoDrainedPipe() {
    // Records still in writeFrame's backlog go to this pipe, not to the real standard output.
    for (uint64_t seen = ~drained_; seen != drained_;) {
      seen = drained_;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::dup2(savedStdout_, STDOUT_FILENO);  // drops the last write end: the drain sees EOF
    ::close(savedStdout_);
    drain_.join();
  }
  StdoutIntoDrainedPipe(const StdoutIntoDrainedPipe&) = delete;
  StdoutIntoDrainedPipe& operator=(const StdoutIntoDrainedPipe&) = delete;

  // Whole records the reader has received so far.
  int64_t recordsDrained() const { return int64_t(drained_ / kRecordBytes); }

 private:
  std::atomic<uint64_t> drained_{0};
  int savedStdout_ = -1;
  std::thread drain_;
};

void BM_WriteFrame(benchmark::State& state) {
  const std::vector<uint8_t> payload(kRecordPayload, 0x3f);
  StdoutIntoDrainedPipe pipe;
  uint64_t timestamp = 0;
  for (auto _ : state) {
    sysaudio_relay::SysaudioRelay::writeFrame(payload, kSampleRate, kChannels, kFloatTag,
                                              timestamp);
    timestamp += 20'000'000;
  }
  state.SetItemsProcessed(pipe.recordsDrained());
  state.SetBytesProcessed(pipe.recordsDrained() * int64_t(kRecordBytes));
}

void BM_PlainWriteOfRecordBytes(benchmark::State& state) {
  const std::vector<uint8_t> record(kRecordBytes, 0x3f);
  StdoutIntoDrainedPipe pipe;
  for (auto _ : state) {
    size_t done = 0;
    while (done < record.size()) {
      const ssize_t n = ::write(STDOUT_FILENO, record.data() + done, record.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetBytesProcessed(int64_t(state.iterations() * kRecordBytes));
}

// Real time: the writer and the draining thread share the machine, as with a real pipe reader.
BENCHMARK(BM_WriteFrame)->UseRealTime();
BENCHMARK(BM_PlainWriteOfRecordBytes)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
