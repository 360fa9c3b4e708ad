// Time and process figures of the benchmark driver: a steady clock in nanoseconds, process CPU
// from getrusage, and resident set sizes from /proc.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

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

// Samples the resident set every 20 ms while it lives and keeps the largest value seen;
// a cross-check of the kernel's high-water mark over one phase of a run.
class RssSampler {
 public:
  RssSampler();
  ~RssSampler();
  RssSampler(const RssSampler&) = delete;
  RssSampler& operator=(const RssSampler&) = delete;
  long MaxKib() const { return m_maxKib.load(); }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<long> m_maxKib{0};
  std::thread m_thread;  // joined by the destructor
};

}  // namespace zrbench
