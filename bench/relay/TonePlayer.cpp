// pacat's blocking pipe paces the feeder at the sink's real-time rate.
#include "TonePlayer.h"

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {
constexpr int kRate = 48000;
constexpr int kChannels = 2;
}  // namespace

TonePlayer::TonePlayer()
    : pacat_(SpawnChild({"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000",
                         "--channels=2", "--latency-msec=50"},
                        kPipeStdin)) {
  feeder_ = std::thread([this] {
    std::vector<float> block(kRate / 100 * kChannels);  // 10 ms
    uint64_t t = 0;
    while (!stop_) {
      for (size_t i = 0; i < block.size(); i += kChannels, ++t) {
        const float v = 0.5f * float(std::sin(2 * std::numbers::pi * 1000.0 * double(t) / kRate));
        block[i] = v;
        block[i + 1] = v;
      }
      if (::write(pacat_.stdinFd, block.data(), block.size() * sizeof(float)) <= 0) break;
    }
  });
}

TonePlayer::~TonePlayer() {
  stop_ = true;
  ::kill(pacat_.pid, SIGTERM);  // unblocks a feeder stuck in write() with EPIPE
  feeder_.join();
  EndChild(pacat_, SIGTERM);
}
