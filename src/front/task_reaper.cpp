#include "front/task_reaper.h"

#include "helper/module_thread.h"
#include "scope_guard.h"

using ZRHelper::CUniqueThread;

CTaskReaper::CTaskReaper() : m_hIdle(CreateEventW(nullptr, TRUE, TRUE, nullptr)), m_bActive(false), m_bQuit(false) {}

CTaskReaper::~CTaskReaper() { Shutdown(); }

void CTaskReaper::Hand(TaskList& tasks) noexcept {
    CCritSecLock lock(&m_lock);
    m_queue.splice(m_queue.end(), tasks);
    // A running thread takes them in its next turn; after Shutdown began, its last turn does.
    if (!m_bActive && !m_bQuit) StartThreadLocked();
}

void CTaskReaper::StartThreadLocked() noexcept {
    if (!m_hIdle) return;
    // The previous thread, if any, touches nothing of this object any more.
    m_hThread.reset();
    ResetEvent(m_hIdle.get());
    zrbase::CScopeGuard idleAgain([this] { SetEvent(m_hIdle.get()); });
    m_hThread = ZRHelper::StartModuleThread<CTaskReaper, &CTaskReaper::ReapUntilEmpty>(this);
    if (!m_hThread) return;
    idleAgain.release();
    m_bActive = true;
}

void CTaskReaper::Shutdown() noexcept {
    CUniqueThread thread;
    {
        CCritSecLock lock(&m_lock);
        thread = std::move(m_hThread);
        m_bQuit = true;
    }
    if (thread) {
        HANDLE ends[2] = {m_hIdle.get(), thread.get()};
        WaitForMultipleObjects(2, ends, FALSE, INFINITE);
        thread.reset();
    }
    // Destroying a task may run callbacks that hand over more; take turns until none is left.
    // Entering the lock also waits for the thread to have left it.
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

void CTaskReaper::ReapUntilEmpty() noexcept {
    for (;;) {
        TaskList batch;
        {
            CCritSecLock lock(&m_lock);
            if (m_queue.empty()) {
                m_bActive = false;
                SetEvent(m_hIdle.get());
                return;
            }
            batch.splice(batch.end(), m_queue);
        }
        // Each destruction stops its worker outside every lock; its bound counts from the stop
        // the host asked for when it handed the task over, so a batch ends within one bound.
        batch.clear();
    }
}
