// Hands payloads from any thread to JavaScript callbacks through thread-safe functions.
// Each call owns its payload; a call the function refuses (closing) is dropped.
#pragma once

#include <napi.h>

#include <cstdint>
#include <string>

#include "PcmBlock.h"

namespace mac {

void QueueMessage(const Napi::ThreadSafeFunction& fn, std::string message);
void QueueFormat(const Napi::ThreadSafeFunction& fn, double sampleRate, std::uint32_t channels);
// The block's memory becomes the Buffer (a copy only where the host forbids external buffers).
// A sourceTimestampMs of 0 means none: the callback then receives the Buffer alone.
void QueueSamples(const Napi::ThreadSafeFunction& fn, PcmBlock samples,
                  std::uint64_t sourceTimestampMs);

}  // namespace mac
