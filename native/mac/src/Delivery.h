// Hands payloads from any thread to JavaScript callbacks through thread-safe functions.
// Each call owns a copy of its payload; a call the function refuses (closing) is dropped.
#pragma once

#include <napi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mac {

void QueueMessage(const Napi::ThreadSafeFunction& fn, std::string message);
void QueueFormat(const Napi::ThreadSafeFunction& fn, double sampleRate, std::uint32_t channels);
// A sourceTimestampMs of 0 means none: the callback then receives the Buffer alone.
void QueueSamples(const Napi::ThreadSafeFunction& fn, std::vector<std::int16_t> samples,
                  std::uint64_t sourceTimestampMs);

}  // namespace mac
