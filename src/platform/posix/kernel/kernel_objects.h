// Kernel objects of the POSIX layer and the process's one kernel handle table.
//
// Every event, thread and file is a KernelObject owned by std::shared_ptr; the table holds one
// reference per open handle, a call in progress holds another. Waitable objects (events,
// threads) keep their signal state and their list of blocked waiters under one process-wide
// mutex, WaitLock() (see kernel_waits.cpp for the protocol). WaitLock is a leaf: nothing else is
// locked while it is held, except the handle table's own leaf mutex, never taken under it either.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "handle_table.h"
#include "posix/win32/win32_kernel.h"

namespace zrposix {

class KernelObject {
public:
    virtual ~KernelObject() = default;
};

// One blocked wait: the waiting thread sleeps on `wake`; signallers notify it under WaitLock.
struct WaitRecord {
    std::condition_variable wake;
};

// A record's place in one object's list of waiters. The nodes live on the waiting thread's
// stack, so that a wait allocates nothing and cannot fail for want of memory.
struct WaiterNode {
    WaitRecord* record = nullptr;
    WaiterNode* prev = nullptr;
    WaiterNode* next = nullptr;
};

std::mutex& WaitLock();

// An object that WaitForSingleObject / WaitForMultipleObjects accept. All members are guarded
// by WaitLock().
class Waitable : public KernelObject {
public:
    explicit Waitable(bool autoReset, bool signalled) : m_autoReset(autoReset), m_signalled(signalled) {}

    bool IsSignalledLocked() const { return m_signalled; }
    // The wait that returns this object consumes an auto-reset signal.
    void ConsumeLocked() {
        if (m_autoReset) m_signalled = false;
    }
    void SetLocked();
    void ResetLocked() { m_signalled = false; }

    void AddWaiterLocked(WaiterNode* node);
    void RemoveWaiterLocked(WaiterNode* node);

private:
    const bool m_autoReset;
    bool m_signalled;
    WaiterNode* m_waiters = nullptr;  // a list through nodes on the waiting threads' stacks
};

HandleTable<KernelObject>& KernelHandles();

// The object of kind T behind a live handle, or null (last error untouched).
template <class T>
std::shared_ptr<T> LookupKernel(const void* handle) {
    return std::dynamic_pointer_cast<T>(KernelHandles().Lookup(handle));
}

// Enters an object into the table; null (with ERROR_NOT_ENOUGH_MEMORY) when the table is full.
HANDLE InsertKernel(std::shared_ptr<KernelObject> object);

}  // namespace zrposix
