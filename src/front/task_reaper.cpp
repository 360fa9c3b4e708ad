#include "front/task_reaper.h"

#include "helper/crit_sec_lock.h"

CTaskReaper::CTaskReaper() : m_hWork(nullptr), m_hDone(nullptr), m_hThread(nullptr), m_bQuit(false) {
    InitializeCriticalSection(&m_lock);
    m_hWork = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_hDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CTaskReaper::~CTaskReaper() {
    Shutdown();
    if (m_hWork != nullptr) CloseHandle(m_hWork);
    if (m_hDone != nullptr) CloseHandle(m_hDone);
    DeleteCriticalSection(&m_lock);
}

void CTaskReaper::Hand(TaskList& tasks) {
    CCritSecLock lock(&m_lock);
    m_queue.splice(m_queue.end(), tasks);
    if (m_hThread == nullptr && m_hWork != nullptr && m_hDone != nullptr && !m_bQuit) {
        m_hThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CTaskReaper::ThreadProc, this, 0, nullptr));
    }
    // Without a thread (none could be made, or shutting down) the entries wait for Shutdown.
    if (m_hWork != nullptr) SetEvent(m_hWork);
}

void CTaskReaper::Shutdown() {
    HANDLE thread = nullptr;
    {
        CCritSecLock lock(&m_lock);
        thread = m_hThread;
        m_hThread = nullptr;
        m_bQuit = true;
        if (m_hWork != nullptr) SetEvent(m_hWork);
    }
    if (thread != nullptr) {
        // Either: the thread's own signal (at FreeLibrary its end would need the loader lock), or
        // its end (at process exit the system has already ended it without running its last step).
        HANDLE ends[2] = {m_hDone, thread};
        WaitForMultipleObjects(2, ends, FALSE, INFINITE);
        CloseHandle(thread);
    }
    // Destroying a task may run callbacks that hand over more; take turns until none is left.
    for (;;) {
        TaskList rest;
        {
            CCritSecLock lock(&m_lock);
            rest.splice(rest.end(), m_queue);
        }
        if (rest.empty()) return;
        rest.clear();
    }
}

unsigned __stdcall CTaskReaper::ThreadProc(void* param) {
    CTaskReaper* self = static_cast<CTaskReaper*>(param);
    self->ReapUntilQuit();
    SetEvent(self->m_hDone);
    return 0;
}

void CTaskReaper::ReapUntilQuit() {
    for (;;) {
        WaitForSingleObject(m_hWork, INFINITE);
        TaskList batch;
        bool quit = false;
        {
            CCritSecLock lock(&m_lock);
            batch.splice(batch.end(), m_queue);
            quit = m_bQuit;
        }
        // Each destruction stops its worker (bounded) outside every lock.
        batch.clear();
        if (quit) return;
    }
}
