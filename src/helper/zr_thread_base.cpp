#include "zr_thread_base.h"

namespace ZRHelper {

namespace {
constexpr DWORD kDestructorStopTimeout = 3000;
constexpr DWORD kForcedExitCode = 1;

void CloseIfSet(HANDLE& handle) {
    if (handle != nullptr) {
        CloseHandle(handle);
        handle = nullptr;
    }
}
}  // namespace

CZRThreadBase::CZRThreadBase()
    : m_hStopEvent(nullptr), m_hThread(nullptr), m_hStartedEvent(nullptr), m_hExitedEvent(nullptr),
      m_bThreadStored(false), m_bWorkerUnseen(false) {
    // Unchecked: a missing event makes Start refuse.
    m_hStartedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hExitedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CZRThreadBase::~CZRThreadBase() {
    Stop(kDestructorStopTimeout);
    CloseIfSet(m_hStartedEvent);
    CloseIfSet(m_hStopEvent);
    CloseIfSet(m_hExitedEvent);
}

bool CZRThreadBase::Start() {
    if (m_hThread.load() != nullptr || m_hStartedEvent == nullptr || m_hStopEvent == nullptr ||
        m_hExitedEvent == nullptr) {
        return false;
    }
    // A worker that ended by itself may still be in its closing steps; they are short.
    if (m_bWorkerUnseen.load()) WaitForSingleObject(m_hExitedEvent, INFINITE);
    ResetEvent(m_hStartedEvent);
    ResetEvent(m_hStopEvent);
    ResetEvent(m_hExitedEvent);
    m_bThreadStored.store(false);

    m_bWorkerUnseen.store(true);
    unsigned threadId = 0;
    uintptr_t thread = _beginthreadex(nullptr, 0, &CZRThreadBase::ThreadProc, this, 0, &threadId);
    if (thread == 0) {
        m_bWorkerUnseen.store(false);
        return false;
    }

    m_hThread.store(reinterpret_cast<HANDLE>(thread));
    m_bThreadStored.store(true);

    DWORD wait = WaitForSingleObject(m_hStartedEvent, INFINITE);
    ResetEvent(m_hStartedEvent);
    return wait == WAIT_OBJECT_0;
}

unsigned __stdcall CZRThreadBase::ThreadProc(void* param) {
    CZRThreadBase* self = static_cast<CZRThreadBase*>(param);
    SetEvent(self->m_hStartedEvent);
    DWORD result = self->Run();

    // The new thread may get here before Start has stored its handle.
    while (!self->m_bThreadStored.load()) Sleep(0);
    HANDLE thread = self->m_hThread.exchange(nullptr);
    if (thread == nullptr) {
        // A timed-out Stop took the handle and is ending this thread: touch nothing more.
        return result;
    }
    CloseHandle(thread);
    SetEvent(self->m_hExitedEvent);
    return result;
}

void CZRThreadBase::Stop(DWORD timeout) {
    // No worker, or its end was already seen. Otherwise it runs, or it has given up its handle
    // and is in its closing steps: either way its end signal is still to be waited for.
    if (!m_bWorkerUnseen.load()) {
        ResetEvent(m_hExitedEvent);
        return;
    }
    SetEvent(m_hStopEvent);
    if (WaitForSingleObject(m_hExitedEvent, timeout) != WAIT_OBJECT_0) {
        HANDLE thread = m_hThread.exchange(nullptr);
        if (thread == nullptr) {
            // The worker is in its closing steps and owns the handle; it signals m_hExitedEvent
            // next and then touches nothing of the object.
            WaitForSingleObject(m_hExitedEvent, INFINITE);
        } else {
            TerminateThread(thread, kForcedExitCode);
            CloseHandle(thread);
        }
    }
    ResetEvent(m_hExitedEvent);
    m_bWorkerUnseen.store(false);
}

bool CZRThreadBase::WaitForStop(DWORD timeout) {
    if (WaitForSingleObject(m_hStopEvent, timeout) != WAIT_OBJECT_0) return false;
    ResetEvent(m_hStopEvent);
    return true;
}

HANDLE CZRThreadBase::WaitForEventOrStop(HANDLE hEvent, bool bReset) {
    if (m_hStopEvent == nullptr || hEvent == nullptr) return nullptr;
    // The stop event stands first, so it wins when both are signalled.
    HANDLE handles[2] = {m_hStopEvent, hEvent};
    DWORD wait = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_OBJECT_0 + 1) return nullptr;
    HANDLE fired = handles[wait - WAIT_OBJECT_0];
    if (bReset) ResetEvent(fired);
    return fired;
}

}  // namespace ZRHelper
