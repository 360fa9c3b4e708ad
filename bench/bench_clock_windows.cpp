/*
 * Takes CPU time and working-set figures from the Win32 process calls, converting them to seconds
 * and KiB; a failed call becomes -1.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <psapi.h>

#include "bench_clock.h"

namespace zrbench {

namespace {

// Joins the two 32-bit halves into one tick count: 25,000,000 ticks are 2.5 s.
double Seconds(const FILETIME& ft) {
  ULARGE_INTEGER v;
  v.LowPart = ft.dwLowDateTime;
  v.HighPart = ft.dwHighDateTime;
  return static_cast<double>(v.QuadPart) / 1e7;  // 100 ns units
}

bool MemoryCounters(PROCESS_MEMORY_COUNTERS& counters) {
  return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) != 0;
}

}  // namespace

double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  // GetProcessTimes fills all four times, though only kernel and user are summed.
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return -1.0;
  return Seconds(kernel) + Seconds(user);
}

long ResidentKib() {
  PROCESS_MEMORY_COUNTERS counters{};
  return MemoryCounters(counters) ? static_cast<long>(counters.WorkingSetSize / 1024) : -1;
}

long PeakResidentKib() {
  PROCESS_MEMORY_COUNTERS counters{};
  return MemoryCounters(counters) ? static_cast<long>(counters.PeakWorkingSetSize / 1024) : -1;
}

}  // namespace zrbench
