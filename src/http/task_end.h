// CTaskEnd: what those who wait for a task's end keep of it: copies of its keys and a signal.
//
// Shared by the task, its running worker and the host. The worker signals it when Run returns or
// unwinds (from then on the task calls its client no more and holds no save file); the task's
// destructor signals it too, for a worker that never got that far. A waiter may so outlast the
// task, and a worker abandoned anywhere still owns what it signals.
#pragma once

#include <atomic>
#include <string>

#include "ZRInternet.h"
#include "helper/owners.h"
#include "zr_platform.h"

class CTaskEnd {
public:
    CTaskEnd() : m_hEnded(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    CTaskEnd(const CTaskEnd&) = delete;
    CTaskEnd& operator=(const CTaskEnd&) = delete;

    // A task whose end cannot be signalled is not started.
    bool CanSignal() const { return static_cast<bool>(m_hEnded); }
    void Signal() { SetEvent(m_hEnded.get()); }
    bool Ended() const { return WaitForSingleObject(m_hEnded.get(), 0) == WAIT_OBJECT_0; }
    void Wait() const { WaitForSingleObject(m_hEnded.get(), INFINITE); }

    // The task's keys, copied by its start before the worker runs; read-only from then on.
    std::wstring strUrl;
    IInternetHttpNotify* pNotify = nullptr;
    HWND hNotifyWnd = nullptr;
    // Set by the worker just before its final report (OnComplete, or its post).
    std::atomic<bool> bReported{false};
    // The end that this task's worker waits for inside a host operation, null when none. Guarded
    // by the host's m_lock; the waiter holds the end it points to while it is set.
    CTaskEnd* pWaitingFor = nullptr;

private:
    ZRHelper::CUniqueEvent m_hEnded;  // manual-reset
};
