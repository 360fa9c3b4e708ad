#include "front/internet_host.h"

#include "front/module_globals.h"
#include "front/module_version.h"
#include "helper/crit_sec_lock.h"

namespace {

constexpr DWORD kCallersBound = 10000;
// How long a start waits, from its call, for a callback of an earlier download of its key that
// was abandoned and is still running; it is refused after that.
constexpr DWORD kAbandonedCallbackWait = 3000;

// True when following the waits of workers from `end` leads to `self`: `end` is the caller's own
// task, or its worker waits (directly or through others) for the caller, so waiting for it would
// never end. False for a caller that is no worker (`self` null).
bool LeadsTo(const CTaskEnd* end, const CTaskEnd* self) {
    for (const CTaskEnd* at = end; at != nullptr; at = at->pWaitingFor) {
        if (at == self) return true;
    }
    return false;
}

bool SameUrlEnd(const CTaskEnd& end, const wchar_t* url) { return _wcsicmp(end.strUrl.c_str(), url) == 0; }

}  // namespace

// Counts a list operation, under m_lock, for as long as it may still enter m_lock, so that
// teardown can wait until none is left before it deletes m_lock. Made and ended inside a section
// that holds m_lock: an operation enters the host's one lock as few times as it can, since under
// contention each entry may wait behind every other caller. Release hands the count on to a
// later section (LeaveLocked).
class CZRInternetHost::CCallerMark {
public:
    explicit CCallerMark(CZRInternetHost& host) : m_host(&host) { ++m_host->m_dwCallers; }
    ~CCallerMark() {
        if (m_host != nullptr) LeaveLocked(*m_host);
    }
    void Release() { m_host = nullptr; }
    static void LeaveLocked(CZRInternetHost& host) {
        if (--host.m_dwCallers == 0 && host.m_bClosing && host.m_hCallersGone) SetEvent(host.m_hCallersGone.get());
    }
    CCallerMark(const CCallerMark&) = delete;
    CCallerMark& operator=(const CCallerMark&) = delete;

private:
    CZRInternetHost* m_host;
};

bool CZRInternetHost::SameUrl(const CInternetHttp& task, const wchar_t* url) {
    return _wcsicmp(task.m_strUrl.c_str(), url) == 0;
}

CZRInternetHost::CZRInternetHost()
    : m_bClosing(false), m_dwCallers(0), m_hCallersGone(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CZRInternetHost::~CZRInternetHost() { Shutdown(); }

void CZRInternetHost::Shutdown() {
    // The tasks destroyed here close their handles themselves.
    CPassCloser::CRefusal refusal;
    TaskList doomed;
    {
        CCritSecLock lock(&m_lock);
        m_bClosing = true;
        // Starts under way end first; one that fails is still counted below while it ends.
        ListStarted();
        while (!m_pending.empty()) WaitForSettled(m_pending.front());
        doomed.splice(doomed.end(), m_tasks);
        // All stop at once; each destruction below then waits for its own worker only.
        for (zrbase::CCountedPtr<CInternetHttp>& task : doomed) task->RequestStop();
    }
    // No task can be listed any more, so nothing can be handed to the reaper after this.
    doomed.clear();
    m_reaper.Shutdown();
    // Operations still in progress (a callback's removal destroying its task) end within two
    // stop bounds, and m_lock must outlive them. The cap is for a caller that never returns: at
    // process exit on Windows the system has already ended every other thread.
    DWORD begun = GetTickCount();
    for (;;) {
        {
            CCritSecLock lock(&m_lock);
            if (m_dwCallers == 0) break;
        }
        if (GetTickCount() - begun > kCallersBound) break;
        if (WaitForSingleObject(m_hCallersGone.get(), 100) == WAIT_FAILED) Sleep(10);
    }
    // The closes handed over earlier by stopped tasks are done, within a bound (a close that
    // never ends is left to the process's end).
    CPassCloser::DrainProcess(CPassCloser::kDrainBoundMs);
    // Under m_lock: a call of another thread may still be looking at them (and at exit() on
    // POSIX, calls keep coming until the process ends).
    CCritSecLock lock(&m_lock);
    m_stopping.clear();
    m_pending.clear();
}

template <class Match>
CZRInternetHost::TaskList::iterator CZRInternetHost::FindFirst(Match match) {
    for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
        if (*it && match(**it)) return it;
    }
    return m_tasks.end();
}

template <class Match>
std::shared_ptr<CTaskEnd> CZRInternetHost::FindStopping(Match match) {
    for (auto it = m_stopping.begin(); it != m_stopping.end();) {
        if ((*it)->Released() && (*it)->Ended()) {
            it = m_stopping.erase(it);
        } else if (match(**it)) {
            return *it;
        } else {
            ++it;
        }
    }
    return nullptr;
}

bool CZRInternetHost::WaitForEnd(CTaskEnd* self, const std::shared_ptr<CTaskEnd>& end, bool untilEnded,
                                 DWORD endedBy) noexcept {
    // The share keeps the end alive after others have dropped it from m_stopping.
    std::shared_ptr<CTaskEnd> held = end;
    if (self != nullptr) self->pWaitingFor = held.get();
    bool ended = true;
    {
        CCritSecUnlock unlock(&m_lock);
        // Quiet within the stop bound of the removal that stops the task; ended too, unless a
        // callback was abandoned.
        held->WaitQuiet();
        if (untilEnded) {
            const DWORD now = GetTickCount();
            ended = held->WaitEnded(static_cast<LONG>(endedBy - now) > 0 ? endedBy - now : 0);
        }
    }
    if (self != nullptr) self->pWaitingFor = nullptr;
    return ended;
}

template <class TaskMatch, class EndMatch>
void CZRInternetHost::RemoveFirst(TaskMatch matchTask, EndMatch matchEnd) noexcept {
    CTaskEnd* self = CInternetHttp::CurrentEnd();
    // Declared before the lock guard, so its task is destroyed after m_lock has been left.
    TaskList doomed;
    std::shared_ptr<CTaskEnd> end;
    {
        CCritSecLock lock(&m_lock);
        CCallerMark caller(*this);
        for (;;) {
            ListStarted();
            // Stopping tasks of this key end first, as if the removals that stop them had come
            // first; a pending start of this key is settled first, as if it had come first.
            // Quiet means that nothing of it reaches the client any more; a callback that was
            // abandoned may still be running, but it was called before this removal.
            if (std::shared_ptr<CTaskEnd> earlier = FindStopping(
                    [&](const CTaskEnd& e) { return matchEnd(e) && !LeadsTo(&e, self) && !e.Quiet(); })) {
                WaitForEnd(self, earlier, false, 0);
            } else if (std::shared_ptr<CPendingStart> starting = FindPending(matchEnd)) {
                WaitForSettled(starting);
            } else {
                break;
            }
        }
        auto it = FindFirst(matchTask);
        if (it == m_tasks.end()) return;
        doomed.splice(doomed.end(), m_tasks, it);
        CInternetHttp& task = *doomed.front();
        end = task.m_pEnd;
        m_stopping.splice(m_stopping.end(), task.m_endSlot);
        if (LeadsTo(end.get(), self)) {
            // Its own task, or one whose worker waits for this one: destroyed off this thread.
            task.RequestStop();
            m_reaper.Hand(doomed);
            return;
        }
        if (self != nullptr) self->pWaitingFor = end.get();
        // Still counted while the task is destroyed; the section below ends the count.
        caller.Release();
    }
    doomed.clear();
    CCritSecLock lock(&m_lock);
    if (self != nullptr) self->pWaitingFor = nullptr;
    CCallerMark::LeaveLocked(*this);
}

// A start in four steps: its turn among the operations of its keys, the duplicate test, its
// record listed in m_pending (all under m_lock), and the task made and started with m_lock left.
template <class EndMatch, class Duplicate, class Begin>
bool CZRInternetHost::StartTask(const wchar_t* url, IInternetHttpNotify* sink, HWND hwnd, EndMatch waitFor,
                                Duplicate duplicate, Begin begin) {
    std::shared_ptr<CPendingStart> pending;
    {
        CCritSecLock lock(&m_lock);
        CCallerMark caller(*this);
        std::shared_ptr<CTaskEnd> predecessor;
        if (!AwaitTurnToStart(waitFor, duplicate, predecessor)) return false;
        if (FindFirst([&](const CInternetHttp& task) { return duplicate(*task.m_pEnd); }) != m_tasks.end()) {
            return false;
        }
        pending = MakePendingStart(url, sink, hwnd);
        pending->predecessor = std::move(predecessor);
        m_pending.push_back(pending);
        // Not counted from here when the worker starts: this call then enters m_lock no more, and
        // teardown waits for every pending start to be settled.
    }
    return BeginPendingStart(pending, begin);
}

template <class EndMatch, class Duplicate>
bool CZRInternetHost::AwaitTurnToStart(EndMatch waitFor, Duplicate duplicate,
                                       std::shared_ptr<CTaskEnd>& predecessor) {
    CTaskEnd* self = CInternetHttp::CurrentEnd();
    const DWORD endedBy = GetTickCount() + kAbandonedCallbackWait;
    for (;;) {
        if (m_bClosing) return false;
        ListStarted();
        // The caller's own task, in or past its final report, calls the client no more.
        std::shared_ptr<CTaskEnd> old = FindStopping([&](const CTaskEnd& e) {
            return waitFor(e) && !(&e == self && e.bReported.load());
        });
        if (old != nullptr) {
            // Its own unfinished task, or a circle of waiting workers: it cannot wait.
            if (LeadsTo(old.get(), self)) return false;
            // A callback of the old task still running after its removal gave up on it: the new
            // task would call the client beside it.
            if (!WaitForEnd(self, old, true, endedBy)) return false;
            continue;
        }
        // An earlier start of this key decides whether this one is a duplicate.
        std::shared_ptr<CPendingStart> earlier = FindPending(duplicate);
        if (earlier == nullptr) break;
        WaitForSettled(earlier);
    }
    // Made from the final report of its own stopping task of this key: the new worker's first
    // call waits for that report to return.
    if (self != nullptr && self->bReported.load() && waitFor(*self)) {
        predecessor = FindStopping([&](const CTaskEnd& e) { return &e == self; });
    }
    return true;
}

std::shared_ptr<CPendingStart> CZRInternetHost::MakePendingStart(const wchar_t* url, IInternetHttpNotify* sink,
                                                                 HWND hwnd) {
    std::shared_ptr<CPendingStart> pending = std::make_shared<CPendingStart>();
    pending->keys.strUrl = url;
    pending->keys.pNotify = sink;
    pending->keys.hNotifyWnd = hwnd;
    return pending;
}

template <class Begin>
bool CZRInternetHost::BeginPendingStart(const std::shared_ptr<CPendingStart>& pending, Begin begin) {
    bool begun = false;
    try {
        // The task's events, read block and registry entry are made here, off m_lock. Its entry is
        // this thread's to use until the start is settled; nobody else sees the task before.
        pending->task.push_back(zrbase::CCountedPtr<CInternetHttp>(new CInternetHttp));
        pending->task.front()->m_pPredecessor = pending->predecessor;
        begun = begin(*pending->task.front());
    } catch (...) {
        DropFailedStart(pending);
        throw;
    }
    if (!begun) {
        DropFailedStart(pending);
        return false;
    }
    // Nothing of the host is touched after this store: the next operation lists the task.
    pending->bStarted.store(true, std::memory_order_release);
    pending->keys.Signal();
    return true;
}

void CZRInternetHost::ListStarted() noexcept {
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        CPendingStart& pending = **it;
        if (!pending.bStarted.load(std::memory_order_acquire)) {
            ++it;
            continue;
        }
        m_tasks.splice(m_tasks.end(), pending.task);
        it = m_pending.erase(it);
    }
}

template <class Match>
std::shared_ptr<CPendingStart> CZRInternetHost::FindPending(Match match) {
    for (const std::shared_ptr<CPendingStart>& pending : m_pending) {
        if (match(pending->keys)) return pending;
    }
    return nullptr;
}

void CZRInternetHost::WaitForSettled(const std::shared_ptr<CPendingStart>& pending) noexcept {
    // The share keeps the record alive after its start has dropped it from m_pending.
    std::shared_ptr<CPendingStart> held = pending;
    {
        CCritSecUnlock unlock(&m_lock);
        held->keys.Wait();
    }
    ListStarted();
}

void CZRInternetHost::DropFailedStart(const std::shared_ptr<CPendingStart>& pending) {
    TaskList refused;
    {
        CCritSecLock lock(&m_lock);
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            if (*it == pending) {
                m_pending.erase(it);
                break;
            }
        }
        refused.splice(refused.end(), pending->task);
        // Counted while the task is destroyed (a worker that did start is stopped); the section
        // below ends the count.
        ++m_dwCallers;
    }
    pending->keys.Signal();
    refused.clear();
    CCritSecLock lock(&m_lock);
    CCallerMark::LeaveLocked(*this);
}

DWORD STDMETHODCALLTYPE CZRInternetHost::GetVersion() {
    DWORD versionMS = 0;
    DWORD versionLS = 0;
    if (!GetModuleVersion(g_hModule, versionMS, versionLS)) return 0;
    // major (low byte) | minor (low byte) | fourth field; the third field is not reported.
    return (static_cast<DWORD>(HIWORD(versionMS) & 0xFF) << 24) | (static_cast<DWORD>(LOWORD(versionMS) & 0xFF) << 16) |
           LOWORD(versionLS);
}

bool STDMETHODCALLTYPE CZRInternetHost::StartWithWindow(const wchar_t* url, HWND hwnd, const wchar_t* savePath,
                                                        DWORD rangeStart, DWORD rangeLength,
                                                        const SYSTEMTIME* ifModifiedSince) {
    if (url == nullptr || hwnd == nullptr || savePath == nullptr) return false;
    return StartTask(url, nullptr, hwnd,
                     [&](const CTaskEnd& e) { return SameUrlEnd(e, url) || e.hNotifyWnd == hwnd; },
                     [&](const CTaskEnd& e) { return SameUrlEnd(e, url); },
                     [&](CInternetHttp& task) {
                         return task.StartWithWindow(url, hwnd, savePath, rangeStart, rangeLength, ifModifiedSince);
                     });
}

bool STDMETHODCALLTYPE CZRInternetHost::StartWithNotify(const wchar_t* url, IInternetHttpNotify* sink,
                                                        const wchar_t* savePath, DWORD rangeStart, DWORD rangeLength,
                                                        const SYSTEMTIME* ifModifiedSince) {
    if (url == nullptr) return false;
    // A stopping task without a sink calls no sink: only its URL keeps a start waiting.
    return StartTask(url, sink, nullptr,
                     [&](const CTaskEnd& e) { return SameUrlEnd(e, url) || (sink != nullptr && e.pNotify == sink); },
                     [&](const CTaskEnd& e) { return e.pNotify == sink; },
                     [&](CInternetHttp& task) {
                         return task.StartWithNotify(url, sink, savePath, rangeStart, rangeLength, ifModifiedSince);
                     });
}

void STDMETHODCALLTYPE CZRInternetHost::RemoveByWindow(HWND hwnd) noexcept {
    if (hwnd == nullptr) return;
    RemoveFirst([hwnd](const CInternetHttp& task) { return task.m_hNotifyWnd == hwnd; },
                [hwnd](const CTaskEnd& e) { return e.hNotifyWnd == hwnd; });
}

void STDMETHODCALLTYPE CZRInternetHost::RemoveByNotify(IInternetHttpNotify* sink) noexcept {
    if (sink == nullptr) return;
    RemoveFirst([sink](const CInternetHttp& task) { return task.m_pNotify == sink; },
                [sink](const CTaskEnd& e) { return e.pNotify == sink; });
}

void STDMETHODCALLTYPE CZRInternetHost::RemoveByUrl(const wchar_t* url) noexcept {
    if (url == nullptr) return;
    RemoveFirst([url](const CInternetHttp& task) { return SameUrl(task, url); },
                [url](const CTaskEnd& e) { return SameUrlEnd(e, url); });
}

void STDMETHODCALLTYPE CZRInternetHost::FreeMessageData(InternetNotifyData* data) {
    if (data == nullptr) return;
    if (data->url != nullptr) SysFreeString(data->url);
    // The counterpart of the allocation in the task's notification.
    delete data;
}

void CZRInternetHost::SetPausedByUrl(const wchar_t* url, bool paused) {
    if (url == nullptr) return;
    CCritSecLock lock(&m_lock);
    // A start of this URL still under way is taken as coming after this call.
    ListStarted();
    auto it = FindFirst([url](const CInternetHttp& task) { return SameUrl(task, url); });
    if (it != m_tasks.end()) (*it)->SetPaused(paused);
}

void STDMETHODCALLTYPE CZRInternetHost::PauseByUrl(const wchar_t* url) { SetPausedByUrl(url, true); }

void STDMETHODCALLTYPE CZRInternetHost::ResumeByUrl(const wchar_t* url) { SetPausedByUrl(url, false); }
