#include "front/internet_host.h"

#include "front/module_globals.h"
#include "front/module_version.h"
#include "helper/crit_sec_lock.h"

bool CZRInternetHost::SameUrl(const CInternetHttp& task, const wchar_t* url) {
    return _wcsicmp(task.m_strUrl.c_str(), url) == 0;
}

CZRInternetHost::CZRInternetHost() { InitializeCriticalSection(&m_lock); }

CZRInternetHost::~CZRInternetHost() {
    // Callbacks of a stopping task may list new tasks; take turns until the list stays empty.
    for (;;) {
        TaskList doomed;
        {
            CCritSecLock lock(&m_lock);
            doomed.splice(doomed.end(), m_tasks);
        }
        if (doomed.empty()) break;
        doomed.clear();
    }
    m_reaper.Shutdown();
    DeleteCriticalSection(&m_lock);
}

template <class Match>
CZRInternetHost::TaskList::iterator CZRInternetHost::FindFirst(Match match) {
    for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
        if (*it && match(**it)) return it;
    }
    return m_tasks.end();
}

template <class Match>
void CZRInternetHost::RemoveFirst(Match match) {
    // Declared before the lock guard, so its task is destroyed after m_lock has been left.
    TaskList doomed;
    CCritSecLock lock(&m_lock);
    auto it = FindFirst(match);
    if (it == m_tasks.end()) return;
    doomed.splice(doomed.end(), m_tasks, it);
    if (doomed.front()->IsCurrentWorker()) m_reaper.Hand(doomed);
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
    // Holds the new task until it is listed; a refused one is destroyed after m_lock is left.
    TaskList fresh;
    CCritSecLock lock(&m_lock);
    if (FindFirst([url](const CInternetHttp& task) { return SameUrl(task, url); }) != m_tasks.end()) return false;
    CCountedPtr<CInternetHttp> task(new CInternetHttp);
    fresh.push_back(task);
    if (!task->StartWithWindow(url, hwnd, savePath, rangeStart, rangeLength, ifModifiedSince)) return false;
    m_tasks.splice(m_tasks.end(), fresh);
    return true;
}

bool STDMETHODCALLTYPE CZRInternetHost::StartWithNotify(const wchar_t* url, IInternetHttpNotify* sink,
                                                        const wchar_t* savePath, DWORD rangeStart, DWORD rangeLength,
                                                        const SYSTEMTIME* ifModifiedSince) {
    if (url == nullptr) return false;
    TaskList fresh;
    CCritSecLock lock(&m_lock);
    if (FindFirst([sink](const CInternetHttp& task) { return task.m_pNotify == sink; }) != m_tasks.end()) {
        return false;
    }
    CCountedPtr<CInternetHttp> task(new CInternetHttp);
    fresh.push_back(task);
    if (!task->StartWithNotify(url, sink, savePath, rangeStart, rangeLength, ifModifiedSince)) return false;
    m_tasks.splice(m_tasks.end(), fresh);
    return true;
}

void STDMETHODCALLTYPE CZRInternetHost::RemoveByWindow(HWND hwnd) {
    if (hwnd == nullptr) return;
    RemoveFirst([hwnd](const CInternetHttp& task) { return task.m_hNotifyWnd == hwnd; });
}

void STDMETHODCALLTYPE CZRInternetHost::RemoveByNotify(IInternetHttpNotify* sink) {
    if (sink == nullptr) return;
    RemoveFirst([sink](const CInternetHttp& task) { return task.m_pNotify == sink; });
}

void STDMETHODCALLTYPE CZRInternetHost::RemoveByUrl(const wchar_t* url) {
    if (url == nullptr) return;
    RemoveFirst([url](const CInternetHttp& task) { return SameUrl(task, url); });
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
    auto it = FindFirst([url](const CInternetHttp& task) { return SameUrl(task, url); });
    if (it != m_tasks.end()) (*it)->SetPaused(paused);
}

void STDMETHODCALLTYPE CZRInternetHost::PauseByUrl(const wchar_t* url) { SetPausedByUrl(url, true); }

void STDMETHODCALLTYPE CZRInternetHost::ResumeByUrl(const wchar_t* url) { SetPausedByUrl(url, false); }
