// A single worker thread that runs posted tasks one at a time, in posting order.
// Callbacks from the PulseAudio thread are re-posted here so users never run under its lock.
#pragma once

#include "worker_queue/WorkerQueue.h"

namespace pulse_plumbing {

// post, postAfter (after the tasks posted before then) and close (waits for the task under way,
// drops the pending ones; must not be called from a task) on one worker thread.
using SerialQueue = worker_queue::WorkerQueue;

}  // namespace pulse_plumbing
