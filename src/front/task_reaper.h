// CTaskReaper: destroys tasks that a worker removed but cannot wait for: its own task (removed
// from inside one of its callbacks), or one whose worker waits for the remover's task.
//
// A task's destruction waits for its worker to end, which such a remover would wait for for
// ever. The host asks the task's worker to stop, hands its list entry to the reaper and returns
// at once; the reaper's thread destroys it. Once the callback has returned, the worker sees the
// stop at its next wait, reports OnComplete(HTTP_RESULT_STOPPED) (unless it was already in
// OnComplete) and ends, without waiting for the reaper to reach it. A callback that stays past
// the bound is abandoned by the reaper; since each task's bound counts from its hand-over, the
// tasks of one batch are left together, not one bound after another. Entries move between lists
// by splicing, so the task's count is never touched by two threads: it is released only by the
// reaper, its single owner by then.
//
// The reaper's thread runs only while there is something to destroy: it ends when the queue is
// empty and the next hand-over starts a new one. While it runs it holds a reference to the
// module, released only once it has left the module's code (FreeLibraryAndExitThread), so an
// unload can never pull the code from under it, and an idle reaper does not keep the module.
//
// Lock order: the host's m_lock, then the reaper's lock; the reaper never takes m_lock itself
// (a destroyed task's callbacks may, on their own thread).
#pragma once

#include <list>

#include "counted_ptr.h"
#include "helper/crit_sec_lock.h"
#include "helper/owners.h"
#include "http/internet_http.h"
#include "zr_platform.h"

class CTaskReaper {
public:
    using TaskList = std::list<zrbase::CCountedPtr<CInternetHttp>>;

    CTaskReaper();
    ~CTaskReaper();
    CTaskReaper(const CTaskReaper&) = delete;
    CTaskReaper& operator=(const CTaskReaper&) = delete;

    // Takes every entry of `tasks` (each the only reference to its task).
    void Hand(TaskList& tasks) noexcept;
    // Waits for the thread to finish and destroys whatever is queued; a hand-over after it has
    // begun no longer starts a thread and is destroyed by this call's last turn.
    void Shutdown() noexcept;

private:
    // Under m_lock: a thread for the queue; without one the entries wait for Shutdown.
    void StartThreadLocked() noexcept;
    void ReapUntilEmpty() noexcept;

    CCriticalSection m_lock;
    // Manual-reset, set under m_lock by the thread as it finds the queue empty, its last touch of
    // this object. Shutdown waits for it or for the thread's end (at process exit on Windows the
    // system has ended the thread without its last step).
    ZRHelper::CUniqueEvent m_hIdle;
    // The latest thread; closed when the next one starts, or by Shutdown once it has waited.
    ZRHelper::CUniqueThread m_hThread;
    TaskList m_queue;
    bool m_bActive;    // a thread runs and has not yet found the queue empty
    bool m_bQuit;      // set once by Shutdown
};
