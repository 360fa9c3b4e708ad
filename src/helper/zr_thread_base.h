// ZRHelper::CZRThreadBase: the base of an object that owns one worker thread.
//
// The derived class supplies Run. Start returns once the worker runs; Stop asks it to stop
// (m_hStopEvent) and waits for its end until the bound has passed since the stop was first asked
// for (RequestStop or Stop), so that stops asked for together end together. A worker that overruns
// the bound is abandoned, never killed: forced termination could end it while it holds a lock (of
// the host, the heap or the loader) or skip the release of what it holds. Abandonment is possible
// only while the worker is inside CallApplication (a callback of the application) or
// CallAbandonable (a system call that may block without limit, such as opening a FIFO); the worker
// touches nothing of its object there, and when the call returns to an abandoned worker it unwinds
// to the thread entry without touching the object again. Outside such calls the worker runs only
// prompt library code, and Stop waits for it to reach one of them or to end. OnAbandoned lets the
// derived class settle the end of an abandoned worker on the stopping thread, and tells it which
// of the two kinds of call the worker was left in.
//
// Lifetime: the worker holds its own reference to the link it shares with the object, and a
// reference to the module, which it releases only after leaving the module's code (through
// FreeLibraryAndExitThread). So the object may go as soon as Stop returns, and the module cannot
// be unloaded while one of its workers still runs in it, abandoned or not.
#pragma once

#include "helper/owners.h"
#include "zr_platform.h"

namespace ZRHelper {

// Thrown out of CallAbandonable on a worker whose owner has given up on it; caught only by the
// thread entry. Deliberately no std::exception, so that ordinary handlers let it pass.
struct CWorkerAbandoned {};

class CWorkerLink;

class CZRThreadBase {
public:
    CZRThreadBase();
    virtual ~CZRThreadBase();

    CZRThreadBase(const CZRThreadBase&) = delete;
    CZRThreadBase& operator=(const CZRThreadBase&) = delete;

    // Starts the worker; true once it runs. Refused while a worker runs or an event is missing.
    // An allocation failure throws std::bad_alloc and leaves no thread behind.
    bool Start();
    // Asks the worker to stop without waiting; a later Stop's bound counts from the first ask.
    // Controlling side.
    void RequestStop() noexcept;
    // Requests a stop and waits for the worker to end until `timeout` ms have passed since the
    // stop was first asked for; a worker still inside an abandonable call then is abandoned. Call
    // from a thread other than the worker.
    void Stop(DWORD timeout) noexcept;

    // Worker side: runs `call`, a system call that may block without limit, during which the
    // worker may be abandoned. `call` must use only what the worker itself keeps alive (locals,
    // shared blocks), never the object. Throws CWorkerAbandoned when the worker was abandoned
    // meanwhile.
    template <class F>
    void CallAbandonable(F&& call) {
        CallWorkerSide(false, static_cast<F&&>(call));
    }
    // As CallAbandonable, for a call into the application.
    template <class F>
    void CallApplication(F&& call) {
        CallWorkerSide(true, static_cast<F&&>(call));
    }

protected:
    // The worker's body; its result becomes the thread's exit code.
    virtual DWORD Run() = 0;
    // Called by Stop on the stopping thread right after it abandoned the worker, while the
    // object is still whole. The worker is inside CallApplication (`inApplication`) or
    // CallAbandonable and stays off the object.
    virtual void OnAbandoned(bool inApplication) noexcept { (void)inApplication; }

    // Worker side: true when a stop request was observed within `timeout` ms (and consumed).
    bool WaitForStop(DWORD timeout);
    // Worker side: waits for the stop event or hEvent, the stop event first when both are set.
    // Returns the handle that fired (reset when bReset), or null when the wait failed.
    HANDLE WaitForEventOrStop(HANDLE hEvent, bool bReset);

    static unsigned __stdcall ThreadProc(void* param);

    // Both manual-reset; a missing one makes Start refuse. The started signal is the worker
    // link's, no event.
    CUniqueEvent m_hStopEvent;
    // The worker's thread handle, set by Start and closed by Stop once it has waited on the
    // thread itself; empty when no worker was started since the last Stop. The owning thread
    // only: the worker never reads it.
    CUniqueThread m_hThread;
    CUniqueEvent m_hExitedEvent;

private:
    // Ends the wait for a worker that overran its bound: true when it was abandoned (and
    // `inApplication` says where), false when it ended after all.
    bool AbandonOrAwaitEnd(HANDLE thread, bool& inApplication) noexcept;
    template <class F>
    void CallWorkerSide(bool application, F&& call);

    static CWorkerLink* EnterAbandonable(CWorkerLink* link, bool application);
    static void LeaveAbandonable(CWorkerLink* link, bool application);
    static void LeaveAbandonableNoThrow(CWorkerLink* link, bool application);

    // A worker was started before: the events may have been set since they were made.
    bool m_bRanBefore;
    // Shared with the current worker; null when there is none.
    CWorkerLink* m_pLink;
    // When the current stop was first asked for (GetTickCount), valid while m_bStopAsked. Both
    // written and read on the controlling side only.
    DWORD m_dwStopAskedAt;
    bool m_bStopAsked;
};

template <class F>
void CZRThreadBase::CallWorkerSide(bool application, F&& call) {
    // The link is read while the object is certainly alive; after the call only the link is used.
    CWorkerLink* link = EnterAbandonable(m_pLink, application);
    try {
        call();
    } catch (...) {
        LeaveAbandonableNoThrow(link, application);
        throw;
    }
    LeaveAbandonable(link, application);
}

}  // namespace ZRHelper
