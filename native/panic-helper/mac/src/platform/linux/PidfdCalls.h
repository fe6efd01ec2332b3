// pidfd_open(2) and pidfd_send_signal(2) as system calls: glibc 2.36's <sys/pidfd.h> declares
// them without C linkage for C++.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

namespace vigil::platform {

inline int pidfdOpen(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

inline int pidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

}  // namespace vigil::platform
