// CZRInternetHost: the process-wide download host behind IZRInternet. It creates, starts,
// finds, pauses and removes download tasks; every download runs on its task's own worker.
//
// m_lock guards m_tasks, m_stopping and every call the host makes on a listed task; no wait is
// made under it. A removal takes its task out of m_tasks, puts the task's end (task_end.h) into
// m_stopping and destroys the task after leaving m_lock, returning once it is gone. Operations
// with another key go on meanwhile; one whose key matches a stopping task waits for it first, as
// if the two had been serialised: a removal until it is quiet (task_end.h), so that nothing of its
// key reaches the client after it returns; a start also for its end, so that the new task does
// not call the client beside a callback of the old one that was abandoned and still runs (for
// about one stop bound, then the start is refused).
//
// A task's callback may call any host operation. A worker never waits for its own task, nor for
// one whose worker waits (in a chain of such waits) for it: such a removal hands the task to the
// reaper (task_reaper.h) and returns at once, and such a start returns false. Once teardown has
// begun every start returns false, so teardown ends in bounded time. Counts of CCountedPtr
// change only under m_lock or in the single owner that took an entry out of m_tasks.
//
// A start creates its worker with m_lock left: it lists itself in m_pending first
// (pending_start.h), and an operation that meets a pending start of its key waits for the start
// to be settled, as if the start had come first (host_starts.md).
#pragma once

#include <list>
#include <memory>

#include "ZRInternet.h"
#include "front/pending_start.h"
#include "front/task_reaper.h"
#include "counted_ptr.h"
#include "helper/crit_sec_lock.h"
#include "helper/owners.h"
#include "http/internet_http.h"
#include "zr_platform.h"

class CZRInternetHost : public IZRInternet {
public:
    CZRInternetHost();

    DWORD STDMETHODCALLTYPE GetVersion() override;
    bool STDMETHODCALLTYPE StartWithWindow(const wchar_t* url, HWND hwnd, const wchar_t* savePath, DWORD rangeStart,
                                           DWORD rangeLength, const SYSTEMTIME* ifModifiedSince) override;
    bool STDMETHODCALLTYPE StartWithNotify(const wchar_t* url, IInternetHttpNotify* sink, const wchar_t* savePath,
                                           DWORD rangeStart, DWORD rangeLength,
                                           const SYSTEMTIME* ifModifiedSince) override;
    void STDMETHODCALLTYPE RemoveByWindow(HWND hwnd) noexcept override;
    void STDMETHODCALLTYPE RemoveByNotify(IInternetHttpNotify* sink) noexcept override;
    void STDMETHODCALLTYPE RemoveByUrl(const wchar_t* url) noexcept override;
    void STDMETHODCALLTYPE FreeMessageData(InternetNotifyData* data) override;
    void STDMETHODCALLTYPE PauseByUrl(const wchar_t* url) override;
    void STDMETHODCALLTYPE ResumeByUrl(const wchar_t* url) override;

    // Refuses every later start, destroys every listed task (each with its bounded stop) and
    // waits for the operations still in progress. The host stays usable after it: every later
    // call takes m_lock and is refused or finds nothing. Runs alone at exit() on POSIX, where
    // the application's other threads still run and the host is never destroyed.
    void Shutdown();
    // Shutdown, then the members; runs at library unload.
    virtual ~CZRInternetHost();

    CZRInternetHost(const CZRInternetHost&) = delete;
    CZRInternetHost& operator=(const CZRInternetHost&) = delete;

private:
    using TaskList = CTaskReaper::TaskList;
    using EndList = std::list<std::shared_ptr<CTaskEnd>>;
    using PendingList = std::list<std::shared_ptr<CPendingStart>>;
    class CCallerMark;

    // The oldest listed task that matches; m_tasks.end() when none. Call under m_lock.
    template <class Match>
    TaskList::iterator FindFirst(Match match);
    // The oldest stopping task whose end matches, after dropping the ends that have come; null
    // when none. Call under m_lock.
    template <class Match>
    std::shared_ptr<CTaskEnd> FindStopping(Match match);
    // Waits, with m_lock left meanwhile, for `end` to be quiet (task_end.h) and, `untilEnded`, to
    // be ended too until the tick count `endedBy`; false when it did not end by then. `self` is
    // the caller's own task end or null.
    bool WaitForEnd(CTaskEnd* self, const std::shared_ptr<CTaskEnd>& end, bool untilEnded, DWORD endedBy) noexcept;
    // Lists the tasks of the settled pending starts at the end of m_tasks. Call under m_lock, at
    // the beginning of every section that reads m_tasks.
    void ListStarted() noexcept;
    // The oldest pending start whose keys match; null when none. Call under m_lock.
    template <class Match>
    std::shared_ptr<CPendingStart> FindPending(Match match);
    // Waits for `pending` to be settled, with m_lock left meanwhile; lists what it started.
    void WaitForSettled(const std::shared_ptr<CPendingStart>& pending) noexcept;
    // Takes a failed start out of m_pending and destroys its task with m_lock left.
    void DropFailedStart(const std::shared_ptr<CPendingStart>& pending);
    template <class TaskMatch, class EndMatch>
    void RemoveFirst(TaskMatch matchTask, EndMatch matchEnd) noexcept;
    // `waitFor` and `duplicate` match the keys of a task's end: a stopping task of the first kind
    // is waited for, a listed (or pending) one of the second refuses (or holds up) the start.
    // `begin` starts the new task (its directories, its worker) and says whether it runs.
    template <class EndMatch, class Duplicate, class Begin>
    bool StartTask(const wchar_t* url, IInternetHttpNotify* sink, HWND hwnd, EndMatch waitFor, Duplicate duplicate,
                   Begin begin);
    // Under m_lock, left while it waits: until no stopping task that `waitFor` matches can still
    // call the client and no pending start that `duplicate` matches is under way. False when the
    // start is refused: teardown has begun, the caller's own worker would wait for itself, or a
    // callback of a stopping task of its key was abandoned and has not returned in time.
    // `predecessor` is set to the caller's own task when the start comes from that task's final
    // report: the new worker waits for it before its first call.
    template <class EndMatch, class Duplicate>
    bool AwaitTurnToStart(EndMatch waitFor, Duplicate duplicate, std::shared_ptr<CTaskEnd>& predecessor);
    // A start's record with its keys, not yet listed and still without its task.
    static std::shared_ptr<CPendingStart> MakePendingStart(const wchar_t* url, IInternetHttpNotify* sink, HWND hwnd);
    // With m_lock left: the task made and started, then the record settled (or dropped on
    // failure).
    template <class Begin>
    bool BeginPendingStart(const std::shared_ptr<CPendingStart>& pending, Begin begin);
    void SetPausedByUrl(const wchar_t* url, bool paused);
    static bool SameUrl(const CInternetHttp& task, const wchar_t* url);

    TaskList m_tasks;
    CCriticalSection m_lock;
    CTaskReaper m_reaper;
    // Ends of the tasks taken out of m_tasks whose workers may still call the client.
    EndList m_stopping;
    // Starts under way with m_lock left, oldest first; each creates its worker meanwhile.
    PendingList m_pending;
    bool m_bClosing;        // teardown has begun: starts are refused
    DWORD m_dwCallers;      // list operations in progress; they may still enter m_lock
    ZRHelper::CUniqueEvent m_hCallersGone;  // manual-reset, set when m_dwCallers reaches 0 during teardown
};
