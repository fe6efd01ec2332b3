// Plays a steady 1 kHz tone on the default PulseAudio sink through `pacat`, fed from a thread.
#pragma once

#include <atomic>
#include <thread>

#include "ChildProcess.h"

class TonePlayer {
 public:
  TonePlayer();
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

 private:
  Child pacat_;
  std::atomic<bool> stop_{false};
  std::thread feeder_;
};
