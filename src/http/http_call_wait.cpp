// CInternetHttp's wait for a call that pends: the call's preparation, the wait for its
// completion or a stop, and the status callback that routes completions to a live task through
// the registry and wakes its worker.
#include "helper/crit_sec_lock.h"
#include "http/internet_http.h"

// Before each call that may pend: a completion of an earlier call is not taken for this one's.
void CInternetHttp::PrepareCall() {
    ZR_TRACE_NOTE(m_dwTraceCallError = 0);
    if (m_hCompleteEvent) ResetEvent(m_hCompleteEvent.get());
    m_dwAsyncError.store(0);
}

// Right after a call that did not complete at once, so that its error is still the last one.
HttpStep CInternetHttp::AwaitPending(bool* leftPending) {
    ZR_TRACE_NOTE(m_dwTraceCallError = GetLastError());
    if (GetLastError() != ERROR_IO_PENDING) return HttpStep::Failed;
    HANDLE fired = WaitForEventOrStop(m_hCompleteEvent.get(), true);
    if (fired == nullptr || fired != m_hCompleteEvent.get()) {
        if (leftPending != nullptr) *leftPending = true;
        return fired != nullptr && fired == m_hStopEvent.get() ? HttpStep::Stopped : HttpStep::Failed;
    }
    return m_dwAsyncError.load() == 0 ? HttpStep::Ok : HttpStep::Failed;
}

void CALLBACK CInternetHttp::StatusCallback(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwInternetStatus,
                                            LPVOID lpvStatusInformation, DWORD) {
    // The last notification of a handle: a read block kept for it is no longer written.
    if (dwInternetStatus == INTERNET_STATUS_HANDLE_CLOSING) {
        ReleaseReadBlockOf(hInternet);
        return;
    }
    if (dwInternetStatus != INTERNET_STATUS_HANDLE_CREATED && dwInternetStatus != INTERNET_STATUS_REQUEST_COMPLETE) {
        return;
    }
    CCritSecLock lock(&g_liveTasksLock);
    // The context is only a key until it is found among the live tasks.
    auto found = g_liveTasks.find(reinterpret_cast<CInternetHttp*>(dwContext));
    if (found == g_liveTasks.end()) return;
    CInternetHttp* task = *found;
    // A completion for a handle this task does not hold is a late one of an earlier task's
    // closed handle whose context (its address) this task now has: not ours.
    if (dwInternetStatus == INTERNET_STATUS_REQUEST_COMPLETE && !task->OwnsHandle(hInternet)) return;
    const auto* info = static_cast<const INTERNET_ASYNC_RESULT*>(lpvStatusInformation);
    if (task->m_bDestroying) {
        // Nothing reaches a task being destroyed but a handle created too late for its worker to
        // close it: recorded, the destructor closes it.
        if (dwInternetStatus == INTERNET_STATUS_HANDLE_CREATED) task->OnHandleCreated(info);
        return;
    }
    if (dwInternetStatus == INTERNET_STATUS_HANDLE_CREATED) {
        task->OnHandleCreated(info);
    } else {
        task->OnRequestComplete(info);
    }
    if (task->m_hCompleteEvent) SetEvent(task->m_hCompleteEvent.get());
}

bool CInternetHttp::OwnsHandle(HINTERNET handle) const {
    return handle != nullptr &&
           (handle == m_hRequest.load() || handle == m_hConnect.load() || handle == m_hSession.load());
}

bool CInternetHttp::OnHandleCreated(const INTERNET_ASYNC_RESULT* info) {
    if (info == nullptr || info->dwResult == 0) return false;
    HINTERNET handle = reinterpret_cast<HINTERNET>(info->dwResult);
    DWORD type = 0;
    DWORD size = sizeof(type);
    if (!InternetQueryOptionW(handle, INTERNET_OPTION_HANDLE_TYPE, &type, &size)) return false;
    if (type == INTERNET_HANDLE_TYPE_CONNECT_HTTP) {
        m_hConnect.store(handle);
    } else if (type == INTERNET_HANDLE_TYPE_HTTP_REQUEST) {
        m_hRequest.store(handle);
    }
    return true;
}

bool CInternetHttp::OnRequestComplete(const INTERNET_ASYNC_RESULT* info) {
    if (info == nullptr) return false;
    m_dwAsyncError.store(info->dwError);
    return true;
}
