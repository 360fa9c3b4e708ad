// Time and process figures of the benchmark driver: a steady clock in nanoseconds, the process's
// CPU and resident set (working set on Windows). Each build has its implementation file.
#pragma once

#include <chrono>
#include <cstdint>

namespace zrbench {

inline std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// User plus system CPU of the whole process (every thread), in seconds.
double ProcessCpuSeconds();

// Current resident set, and the kernel's high-water mark of it, in KiB.
long ResidentKib();
long PeakResidentKib();

}  // namespace zrbench
