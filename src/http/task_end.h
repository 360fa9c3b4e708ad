// CTaskEnd: what those who wait for a task's end keep of it: copies of its keys and two signals.
//
// Shared by the task, its running worker and the host. `Released` is given at the end of the
// task's destruction: from then on nothing of the task reaches the client any more (a removal
// waits for it, and it comes within the stop bound). `Ended` is given when the worker is out of
// the client's code for good: when Run returns or unwinds (from then on the task calls its client
// no more and holds no save file), by the stopping thread after the report of a worker abandoned
// in a file call, or by the destruction of a task whose worker never ran. A worker abandoned
// inside a callback gives it only once that callback has returned, so a start of its key does not
// call the client beside it. A waiter may so outlast the task, and a worker abandoned anywhere
// still owns what it signals. The signals are latches, no kernel objects: making, testing and
// giving them cost a start or a removal no system round trip.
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

    void Signal() { m_ended.Set(); }
    bool Ended() const { return m_ended.IsSet(); }
    void Wait() const { m_ended.Wait(); }
    // True once ended, waiting up to `timeoutMs`.
    bool WaitEnded(DWORD timeoutMs) const { return m_ended.WaitFor(timeoutMs); }

    void SignalReleased() { m_released.Set(); }
    bool Released() const { return m_released.IsSet(); }
    void WaitReleased() const { m_released.Wait(); }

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
    ZRHelper::CLatch m_released;
};
