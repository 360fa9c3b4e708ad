// CCriticalSection: owns one critical section, set up with the object and deleted with it.
// CCritSecLock: enters a critical section for its lifetime; a null pointer makes it do nothing.
#pragma once

#include "zr_platform.h"

class CCriticalSection {
public:
    CCriticalSection() noexcept { InitializeCriticalSection(&m_section); }
    ~CCriticalSection() { DeleteCriticalSection(&m_section); }
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    CRITICAL_SECTION* get() { return &m_section; }

private:
    CRITICAL_SECTION m_section;
};

class [[nodiscard]] CCritSecLock {
public:
    [[nodiscard]] explicit CCritSecLock(CRITICAL_SECTION* section) noexcept : m_pSection(section) {
        if (m_pSection != nullptr) EnterCriticalSection(m_pSection);
    }
    [[nodiscard]] explicit CCritSecLock(CCriticalSection* section) noexcept
        : CCritSecLock(section != nullptr ? section->get() : nullptr) {}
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
    [[nodiscard]] explicit CCritSecUnlock(CRITICAL_SECTION* section) noexcept : m_pSection(section) {
        LeaveCriticalSection(m_pSection);
    }
    [[nodiscard]] explicit CCritSecUnlock(CCriticalSection* section) noexcept : CCritSecUnlock(section->get()) {}
    ~CCritSecUnlock() { EnterCriticalSection(m_pSection); }
    CCritSecUnlock(const CCritSecUnlock&) = delete;
    CCritSecUnlock& operator=(const CCritSecUnlock&) = delete;

private:
    CRITICAL_SECTION* m_pSection;
};
