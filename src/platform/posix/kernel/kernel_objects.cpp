// The kernel handle table, the wait lock and CloseHandle.

#include "kernel_objects.h"

#include <algorithm>

#include "kernel_errors.h"

namespace zrposix {

// Process-lifetime singletons, never destroyed: threads that outlive main may still use them.
std::mutex& WaitLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

HandleTable<KernelObject>& KernelHandles() {
    static HandleTable<KernelObject>* table = new HandleTable<KernelObject>(kKernelHandleTag);
    return *table;
}

HANDLE InsertKernel(std::shared_ptr<KernelObject> object) {
    HANDLE handle = KernelHandles().Insert(std::move(object));
    if (handle == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return handle;
}

void Waitable::SetLocked() {
    m_signalled = true;
    for (WaiterNode* node = m_waiters; node != nullptr; node = node->next) node->record->wake.notify_one();
}

void Waitable::AddWaiterLocked(WaiterNode* node) {
    node->prev = nullptr;
    node->next = m_waiters;
    if (m_waiters != nullptr) m_waiters->prev = node;
    m_waiters = node;
}

void Waitable::RemoveWaiterLocked(WaiterNode* node) {
    if (node->prev != nullptr) node->prev->next = node->next;
    else m_waiters = node->next;
    if (node->next != nullptr) node->next->prev = node->prev;
    node->prev = node->next = nullptr;
}

}  // namespace zrposix

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) {
    // The object itself goes when its last reference does (a wait or I/O in progress keeps it).
    std::shared_ptr<zrposix::KernelObject> object = zrposix::KernelHandles().Remove(hObject);
    if (!object) return zrposix::Fail(ERROR_INVALID_HANDLE, FALSE);
    return TRUE;
}
