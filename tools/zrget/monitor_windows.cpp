/*
 * Implements the lock and its timed wait with a critical section and a Win32 condition variable.
 */
#include <windows.h>

#include "monitor.h"

namespace zrget {

struct Monitor::Impl {
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE condition;
};

Monitor::Monitor() : m_impl(std::make_unique<Impl>()) {
    InitializeCriticalSection(&m_impl->lock);
    InitializeConditionVariable(&m_impl->condition);
}

Monitor::~Monitor() { DeleteCriticalSection(&m_impl->lock); }

void Monitor::Enter() { EnterCriticalSection(&m_impl->lock); }
void Monitor::Leave() { LeaveCriticalSection(&m_impl->lock); }

// The result is dropped, so a timeout and a wake look alike; callers must recheck their own state.
void Monitor::WaitFor(const Guard&, unsigned ms) { SleepConditionVariableCS(&m_impl->condition, &m_impl->lock, ms); }

void Monitor::NotifyAll() { WakeAllConditionVariable(&m_impl->condition); }

}  // namespace zrget
