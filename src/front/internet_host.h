// CZRInternetHost: the process-wide download host behind IZRInternet. It creates, starts,
// finds, pauses and removes download tasks; every download runs on its task's own worker.
//
// m_lock guards m_tasks and every call the host makes on a listed task. A removed task is
// destroyed after m_lock has been left (the removal still returns only once it is gone), so
// other callers never wait behind a stopping worker, and a task's callback may call any host
// operation: starting another download works; removing its own task hands the task to the
// reaper (task_reaper.h), since a worker cannot wait for its own end. Counts of CCountedPtr
// change only under m_lock or in the single owner that took an entry out of m_tasks.
#pragma once

#include <list>

#include "ZRInternet.h"
#include "front/task_reaper.h"
#include "helper/counted_ptr.h"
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
    void STDMETHODCALLTYPE RemoveByWindow(HWND hwnd) override;
    void STDMETHODCALLTYPE RemoveByNotify(IInternetHttpNotify* sink) override;
    void STDMETHODCALLTYPE RemoveByUrl(const wchar_t* url) override;
    void STDMETHODCALLTYPE FreeMessageData(InternetNotifyData* data) override;
    void STDMETHODCALLTYPE PauseByUrl(const wchar_t* url) override;
    void STDMETHODCALLTYPE ResumeByUrl(const wchar_t* url) override;

    // Destroys every listed task (each with its bounded stop); runs at library unload.
    virtual ~CZRInternetHost();

    CZRInternetHost(const CZRInternetHost&) = delete;
    CZRInternetHost& operator=(const CZRInternetHost&) = delete;

private:
    using TaskList = CTaskReaper::TaskList;

    // The oldest listed task that matches; m_tasks.end() when none. Call under m_lock.
    template <class Match>
    TaskList::iterator FindFirst(Match match);
    template <class Match>
    void RemoveFirst(Match match);
    void SetPausedByUrl(const wchar_t* url, bool paused);
    static bool SameUrl(const CInternetHttp& task, const wchar_t* url);

    TaskList m_tasks;
    CRITICAL_SECTION m_lock;
    CTaskReaper m_reaper;
};
