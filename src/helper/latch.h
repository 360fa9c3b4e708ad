// ZRHelper::CLatch: a signal between threads of this process that stays set once given.
//
// A critical section and a condition variable, no kernel object: setting, testing and waiting
// stay inside the process (no round trip to a kernel server where the system has one), and none
// of them can fail, so an object that holds a latch has no failure to report for it.
#pragma once

#include <atomic>

#include "helper/crit_sec_lock.h"
#include "zr_platform.h"

namespace ZRHelper {

class CLatch {
public:
    CLatch() { InitializeConditionVariable(&m_changed); }
    CLatch(const CLatch&) = delete;
    CLatch& operator=(const CLatch&) = delete;

    // Wakes under the lock, so a waiter that then destroys the latch cannot race the wake-up. A
    // latch already set is left alone (its lock is not entered again).
    void Set() noexcept {
        if (IsSet()) return;
        CCritSecLock lock(&m_lock);
        m_bSet.store(true, std::memory_order_release);
        WakeAllConditionVariable(&m_changed);
    }
    bool IsSet() const noexcept { return m_bSet.load(std::memory_order_acquire); }
    void Wait() const noexcept {
        CCritSecLock lock(&m_lock);
        while (!m_bSet.load(std::memory_order_relaxed)) SleepConditionVariableCS(&m_changed, m_lock.get(), INFINITE);
    }
    // True once set, waiting up to `timeoutMs` for it.
    bool WaitFor(DWORD timeoutMs) const {
        const DWORD begun = GetTickCount();
        CCritSecLock lock(&m_lock);
        while (!m_bSet.load(std::memory_order_relaxed)) {
            const DWORD spent = GetTickCount() - begun;
            if (spent >= timeoutMs) return false;
            SleepConditionVariableCS(&m_changed, m_lock.get(), timeoutMs - spent);
        }
        return true;
    }

private:
    mutable CCriticalSection m_lock;
    mutable CONDITION_VARIABLE m_changed;
    std::atomic<bool> m_bSet{false};
};

}  // namespace ZRHelper
