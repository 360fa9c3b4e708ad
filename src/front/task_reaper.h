// CTaskReaper: destroys tasks that a worker removed but cannot wait for: its own task (removed
// from inside one of its callbacks), or one whose worker waits for the remover's task.
//
// A task's destruction waits for its worker to end, which such a remover would wait for for
// ever. The host asks the task's worker to stop, hands its list entry to the reaper and returns
// at once; the reaper's thread destroys it. Once the callback has returned, the worker sees the
// stop at its next wait, reports OnComplete(HTTP_RESULT_STOPPED) (unless it was already in
// OnComplete) and ends, without waiting for the reaper to reach it. Entries move between lists by splicing, so the task's count is never touched by two
// threads: it is released only by the reaper, its single owner by then.
//
// Lock order: the host's m_lock, then the reaper's lock; the reaper never takes m_lock itself
// (a destroyed task's callbacks may, on their own thread).
#pragma once

#include <list>

#include "helper/counted_ptr.h"
#include "http/internet_http.h"
#include "zr_platform.h"

class CTaskReaper {
public:
    using TaskList = std::list<CCountedPtr<CInternetHttp>>;

    CTaskReaper();
    ~CTaskReaper();
    CTaskReaper(const CTaskReaper&) = delete;
    CTaskReaper& operator=(const CTaskReaper&) = delete;

    // Takes every entry of `tasks` (each the only reference to its task).
    void Hand(TaskList& tasks);
    // Ends the reaper's thread and destroys whatever is queued; a hand-over after it has begun
    // no longer starts a thread and is destroyed by this call's last turn.
    void Shutdown();

private:
    static unsigned __stdcall ThreadProc(void* param);
    void ReapUntilQuit();

    CRITICAL_SECTION m_lock;
    HANDLE m_hWork;  // auto-reset: entries are queued or a quit is asked for
    // Manual-reset, set by the thread as its last step. Shutdown waits for it or for the thread's
    // end: at FreeLibrary the loader lock is held and a thread's end needs it; at process exit the
    // thread is already gone without having set it.
    HANDLE m_hDone;
    HANDLE m_hThread;
    TaskList m_queue;
    bool m_bQuit;    // set once by Shutdown
};
