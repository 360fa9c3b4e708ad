// CTaskEnd: what those who wait for a task's end keep of it: copies of its keys and a signal.
//
// Shared by the task, its running worker and the host. The worker signals it when Run returns or
// unwinds (from then on the task calls its client no more and holds no save file); the task's
// destructor signals it too, for a worker that never got that far. A waiter may so outlast the
// task, and a worker abandoned anywhere still owns what it signals. The signal is a latch, no
// kernel object: making, testing and giving it cost a start or a removal no system round trip.
#pragma once

#include <atomic>
#include <string>

#include "ZRInternet.h"
#include "helper/latch.h"
#include "zr_platform.h"

class CTaskEnd {
public:
    CTaskEnd() = default;
    CTaskEnd(const CTaskEnd&) = delete;
    CTaskEnd& operator=(const CTaskEnd&) = delete;

    void Signal() noexcept { m_ended.Set(); }
    bool Ended() const noexcept { return m_ended.IsSet(); }
    void Wait() const noexcept { m_ended.Wait(); }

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
    ZRHelper::CLatch m_ended;
};
