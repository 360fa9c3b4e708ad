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
    for (WaitRecord* record : m_waiters) record->wake.notify_one();
}

void Waitable::RemoveWaiterLocked(WaitRecord* record) {
    m_waiters.erase(std::remove(m_waiters.begin(), m_waiters.end(), record), m_waiters.end());
}

}  // namespace zrposix

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) {
    // The object itself goes when its last reference does (a wait or I/O in progress keeps it).
    std::shared_ptr<zrposix::KernelObject> object = zrposix::KernelHandles().Remove(hObject);
    if (!object) return zrposix::Fail(ERROR_INVALID_HANDLE, FALSE);
    return TRUE;
}
