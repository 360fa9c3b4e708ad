// Sleep, the millisecond tick and thread identifiers.

#include <atomic>
#include <chrono>
#include <thread>

#include "kernel_threads.h"
#include "posix/win32/win32_kernel.h"

namespace {

std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

}  // namespace

namespace zrposix {

DWORD AllocateThreadId() { return g_nextThreadId.fetch_add(1, std::memory_order_relaxed); }

void AdoptThreadId(DWORD id) { t_threadId = id; }

}  // namespace zrposix

extern "C" {

void WINAPI Sleep(DWORD dwMilliseconds) noexcept {
    if (dwMilliseconds == INFINITE) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

// Milliseconds of the monotonic clock; wraps after 49.7 days like the Windows tick.
DWORD WINAPI GetTickCount() noexcept {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Ids are the process's own, never reused; a thread made by _beginthreadex gets its id before
// it runs, other threads on first ask.
DWORD WINAPI GetCurrentThreadId() noexcept {
    if (t_threadId == 0) t_threadId = zrposix::AllocateThreadId();
    return t_threadId;
}

}  // extern "C"
