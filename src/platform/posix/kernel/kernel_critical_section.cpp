// Critical sections: a std::recursive_mutex placed in the structure's inline storage, so that
// initialising one allocates nothing and re-entry by the owning thread nests, as on Windows.
// Condition variables: a pthread condition on the monotonic clock in the same kind of storage,
// waited on with the critical section's own mutex. Neither holds anything that must be released,
// so a condition variable needs no deletion, as on Windows.

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <mutex>
#include <new>

#include "kernel_errors.h"
#include "posix/win32/win32_kernel.h"

namespace {

static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::storage));
static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION));
static_assert(sizeof(pthread_cond_t) <= sizeof(CONDITION_VARIABLE::storage));
static_assert(alignof(pthread_cond_t) <= alignof(CONDITION_VARIABLE));

std::recursive_mutex& MutexOf(LPCRITICAL_SECTION section) {
    return *std::launder(reinterpret_cast<std::recursive_mutex*>(section->storage));
}

pthread_cond_t* ConditionOf(PCONDITION_VARIABLE condition) {
    return std::launder(reinterpret_cast<pthread_cond_t*>(condition->storage));
}

timespec DeadlineAfter(DWORD milliseconds) {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += static_cast<time_t>(milliseconds / 1000);
    at.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

}  // namespace

extern "C" {

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) noexcept {
    new (lpCriticalSection->storage) std::recursive_mutex();
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) noexcept { MutexOf(lpCriticalSection).lock(); }

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) noexcept { MutexOf(lpCriticalSection).unlock(); }

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) noexcept {
    return MutexOf(lpCriticalSection).try_lock() ? TRUE : FALSE;
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) noexcept {
    MutexOf(lpCriticalSection).~recursive_mutex();
}

void WINAPI InitializeConditionVariable(PCONDITION_VARIABLE ConditionVariable) noexcept {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(ConditionOf(ConditionVariable), &attributes);
    pthread_condattr_destroy(&attributes);
}

BOOL WINAPI SleepConditionVariableCS(PCONDITION_VARIABLE ConditionVariable, PCRITICAL_SECTION CriticalSection,
                                     DWORD dwMilliseconds) noexcept {
    pthread_mutex_t* mutex = MutexOf(CriticalSection).native_handle();
    if (dwMilliseconds == INFINITE) {
        pthread_cond_wait(ConditionOf(ConditionVariable), mutex);
        return TRUE;
    }
    const timespec deadline = DeadlineAfter(dwMilliseconds);
    if (pthread_cond_timedwait(ConditionOf(ConditionVariable), mutex, &deadline) == ETIMEDOUT) {
        return zrposix::Fail(ERROR_TIMEOUT, FALSE);
    }
    return TRUE;
}

void WINAPI WakeConditionVariable(PCONDITION_VARIABLE ConditionVariable) noexcept {
    pthread_cond_signal(ConditionOf(ConditionVariable));
}

void WINAPI WakeAllConditionVariable(PCONDITION_VARIABLE ConditionVariable) noexcept {
    pthread_cond_broadcast(ConditionOf(ConditionVariable));
}

}  // extern "C"
