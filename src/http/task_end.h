// CTaskEnd: what those who wait for a task's end keep of it: copies of its keys and its signals.
//
// Shared by the task, its running worker and the host. `Ended` is given when the worker is out of
// the client's code for good: when Run returns or unwinds (from then on the task calls its client
// no more and holds no save file), by the stopping thread after the report of a worker abandoned
// in a file call, or by the destruction of a task whose worker never ran. A worker abandoned
// inside a callback gives it only once that callback has returned, so a start of its key does not
// call the client beside it. `Released` is given at the end of the task's destruction, within
// the stop bound of its removal. `Quiet` is whichever of the two comes first: from then on nothing
// more of the task reaches the client, and a removal of its key waits for that. A waiter may so
// outlast the task, and a worker abandoned anywhere still owns what it signals. The signals are
// latches, no kernel objects: making, testing and giving them cost a start or a removal no
// system round trip.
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

    void Signal() noexcept {
        m_ended.Set();
        m_quiet.Set();
    }
    bool Ended() const noexcept { return m_ended.IsSet(); }
    void Wait() const noexcept { m_ended.Wait(); }
    // True once ended, waiting up to `timeoutMs`.
    bool WaitEnded(DWORD timeoutMs) const noexcept { return m_ended.WaitFor(timeoutMs); }

    void SignalReleased() noexcept {
        m_released.Set();
        m_quiet.Set();
    }
    bool Released() const noexcept { return m_released.IsSet(); }
    // Ended or released, whichever comes first: either way nothing more of the task reaches the
    // client. A removal of the key waits for this.
    bool Quiet() const noexcept { return m_quiet.IsSet(); }
    void WaitQuiet() const noexcept { m_quiet.Wait(); }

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
    ZRHelper::CLatch m_quiet;
};
