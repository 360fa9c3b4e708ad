// CCritSecLock: enters a critical section for its lifetime; a null pointer makes it do nothing.
#pragma once

#include "zr_platform.h"

class [[nodiscard]] CCritSecLock {
public:
    [[nodiscard]] explicit CCritSecLock(CRITICAL_SECTION* section) : m_pSection(section) {
        if (m_pSection != nullptr) EnterCriticalSection(m_pSection);
    }
    ~CCritSecLock() {
        if (m_pSection != nullptr) LeaveCriticalSection(m_pSection);
    }
    CCritSecLock(const CCritSecLock&) = delete;
    CCritSecLock& operator=(const CCritSecLock&) = delete;

private:
    CRITICAL_SECTION* m_pSection;
};

// CCritSecUnlock: leaves a critical section that the caller holds (once) for its lifetime, and
// enters it again at its end; for a wait inside a locked region.
class [[nodiscard]] CCritSecUnlock {
public:
    [[nodiscard]] explicit CCritSecUnlock(CRITICAL_SECTION* section) : m_pSection(section) {
        LeaveCriticalSection(m_pSection);
    }
    ~CCritSecUnlock() { EnterCriticalSection(m_pSection); }
    CCritSecUnlock(const CCritSecUnlock&) = delete;
    CCritSecUnlock& operator=(const CCritSecUnlock&) = delete;

private:
    CRITICAL_SECTION* m_pSection;
};
