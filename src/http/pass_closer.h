// CPassCloser: closes the internet handles of downloads whose answer's body is not read to its end
// on a thread of its own, so that no worker, removal or report waits for the close. The system's
// client reads out what is left of a response's body when its request is closed (as long as data
// is ready, so that the connection can be kept), which against a server that keeps sending takes
// as long as the rest of the body does.
//
// A task hands over its handles and goes on (reports, or opens its next request); the closer
// closes them in the order handed (request, connection, then the session after removing its
// status callback), one hand-over after the other, so a task's later hand-overs follow its
// earlier ones. It touches nothing of the task: the handles carry the task's address as their
// context, which the status callback compares with the live tasks only (a read block a late read
// may still fill is kept apart until the request's HANDLE_CLOSING: KeepReadBlockUntilClosed).
// The queue has no bound of its own: every entry is a list node the task made beforehand, so
// queueing never allocates and the queue holds no more than the tasks have handed over. A
// hand-over is refused only when no thread can be made (out of memory included) or a host
// teardown is under way; the caller then closes the handles itself.
//
// The thread runs only while there is something to close: it ends when the queue is empty and the
// next hand-over starts a new one. While it runs it holds a reference to the module, released
// once it has left the module's code (FreeLibraryAndExitThread), so an unload never pulls the
// code from under it and an idle closer does not keep the module.
#pragma once

#include <atomic>
#include <list>

#include "helper/crit_sec_lock.h"
#include "helper/owners.h"
#include "zr_platform.h"

// The handles of one pass of a download, closed together (null members are skipped).
struct CPassHandles {
    HINTERNET request = nullptr;
    HINTERNET connect = nullptr;
    HINTERNET session = nullptr;
    bool Empty() const { return request == nullptr && connect == nullptr && session == nullptr; }
};
using CPassSlot = std::list<CPassHandles>;

// Closes request, connection, then the session after removing its status callback.
void ClosePassHandles(const CPassHandles& handles) noexcept;

class CPassCloser {
public:
    // The bound on waiting for the queued closes at teardown.
    static constexpr DWORD kDrainBoundMs = 3000;

    CPassCloser();
    // Waits for the thread's end. The process's closer is destroyed with the module only while
    // no thread of it runs (at process exit on Windows one ended inside a close is left).
    ~CPassCloser();
    CPassCloser(const CPassCloser&) = delete;
    CPassCloser& operator=(const CPassCloser&) = delete;

    // The closer of the process, made at load.
    static CPassCloser& Process();
    // Drain of the process's closer; runs in the host's teardown.
    static bool DrainProcess(DWORD boundMs) noexcept;
    // While a host is torn down, every closer refuses hand-overs: a thread started then would take
    // a reference to a module that may be unloading.
    class CRefusal {
    public:
        CRefusal();
        ~CRefusal();
        CRefusal(const CRefusal&) = delete;
        CRefusal& operator=(const CRefusal&) = delete;
    };

    // Takes the one entry of `slot` (moved over without allocating); false when it stays there:
    // the caller then closes it itself.
    bool Hand(CPassSlot& slot) noexcept;
    // Waits up to `timeoutMs` until nothing is queued or being closed.
    bool Drain(DWORD timeoutMs) noexcept;
    // True while a thread runs (read without a lock).
    bool Running() const { return m_bRunning.load(); }

private:
    // Under m_lock: a thread for the queue; false when none could be made.
    bool StartThreadLocked() noexcept;
    void CloseUntilEmpty() noexcept;

    CCriticalSection m_lock;
    // Manual-reset, set under m_lock by the thread as it finds the queue empty, its last touch of
    // this object but leaving the lock. Waits take it or the thread's end (at process exit on
    // Windows the system has ended the thread without its last step).
    ZRHelper::CUniqueEvent m_hIdle;
    // The latest thread; closed when the next one starts (the previous one has left the lock).
    ZRHelper::CUniqueThread m_hThread;
    unsigned m_threadId = 0;
    CPassSlot m_queue;
    std::atomic<bool> m_bRunning{false};  // a thread runs and has not yet found the queue empty
};

// For tests: waits until the process's closer has closed everything handed to it.
bool WaitForPassCloses(DWORD timeoutMs) noexcept;
