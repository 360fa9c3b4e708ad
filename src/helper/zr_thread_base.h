// ZRHelper::CZRThreadBase: the base of an object that owns one worker thread.
//
// The derived class supplies Run. Start returns once the worker runs; Stop asks it to stop
// (m_hStopEvent) and waits up to a bound, then ends it by force. The worker does all its blocking
// through WaitForStop and WaitForEventOrStop, so a stop request reaches it wherever it waits.
//
// Hand-over of m_hThread: Start stores the handle after _beginthreadex returns, and the worker
// waits for that store before its closing steps. From then on the handle belongs to whichever
// side takes it out of m_hThread first (an atomic exchange): the worker closes it and signals
// m_hExitedEvent; a timed-out Stop terminates and closes it. So it is closed exactly once, and
// never terminated after the worker has closed it. Stop returns only after the end signal (or
// the forced end), so the object may go as soon as Stop returns.
#pragma once

#include <atomic>

#include "zr_platform.h"

namespace ZRHelper {

class CZRThreadBase {
public:
    CZRThreadBase();
    virtual ~CZRThreadBase();

    CZRThreadBase(const CZRThreadBase&) = delete;
    CZRThreadBase& operator=(const CZRThreadBase&) = delete;

    // Starts the worker; true once it runs. Refused while a worker runs or an event is missing.
    bool Start();
    // Requests a stop and waits up to `timeout` ms for the worker to end, then ends it by force.
    // Call from a thread other than the worker.
    void Stop(DWORD timeout);

protected:
    // The worker's body; its result becomes the thread's exit code.
    virtual DWORD Run() = 0;

    // Worker side: true when a stop request was observed within `timeout` ms (and consumed).
    bool WaitForStop(DWORD timeout);
    // Worker side: waits for the stop event or hEvent, the stop event first when both are set.
    // Returns the handle that fired (reset when bReset), or null when the wait failed.
    HANDLE WaitForEventOrStop(HANDLE hEvent, bool bReset);

    static unsigned __stdcall ThreadProc(void* param);

    HANDLE m_hStopEvent;
    std::atomic<HANDLE> m_hThread;
    HANDLE m_hStartedEvent;
    HANDLE m_hExitedEvent;

private:
    // Set by Start once m_hThread holds the new thread's handle; the worker waits for it.
    std::atomic<bool> m_bThreadStored;
    // A worker was started and Stop has not yet seen its end. A null m_hThread alone does not
    // tell: the worker gives up its handle before its last step, the end signal.
    std::atomic<bool> m_bWorkerUnseen;
};

}  // namespace ZRHelper
