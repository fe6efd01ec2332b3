// Unbuffered output to a file descriptor, for records and status lines alike.
#pragma once

#include <cstddef>

// Writes all bytes with write(2), continuing after short writes and interruptions; gives up
// silently on an error (callers have no one to report to).
void writeAll(int fd, const void* bytes, std::size_t length);
