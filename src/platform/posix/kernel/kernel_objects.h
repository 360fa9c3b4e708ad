// Kernel objects of the POSIX layer and the process's one kernel handle table.
//
// Every event, thread and file is a KernelObject owned by std::shared_ptr; the table holds one
// reference per open handle, a call in progress holds another. Waitable objects (events,
// threads) keep their signal state and their list of blocked waiters under one process-wide
// mutex, WaitLock() (see kernel_waits.cpp for the protocol). WaitLock is a leaf: nothing else is
// locked while it is held, except the handle table's own leaf mutex, never taken under it either.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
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

// One blocked wait. The waiting thread sleeps on `woken`, a futex word it clears under WaitLock
// before each sleep; a signaller sets it under WaitLock and wakes the thread once it has left the
// lock (WakeList), so that the woken thread does not run into the lock its signaller still holds.
struct WaitRecord {
    std::atomic<std::uint32_t> woken{0};
};

// Sleeps until the record is woken, a signal interrupts, or `deadline` (null: none) passes.
// False when the deadline passed. Called without WaitLock.
bool SleepOnRecord(WaitRecord& record, const std::chrono::steady_clock::time_point* deadline);

// The wake-ups of one signal, made when the list is destroyed: declare it before the guard of
// WaitLock, so that they happen after the lock is left. A record may be gone by then (its wait
// ended another way): waking its address is then a spurious wake-up of whatever waits there,
// which every wait tolerates, since it rescans its objects under the lock.
class WakeList {
public:
    WakeList() = default;
    WakeList(const WakeList&) = delete;
    WakeList& operator=(const WakeList&) = delete;
    ~WakeList();

    // Under WaitLock: marks the record woken; its wake-up follows the lock (or comes at once
    // when the list is full, which is as correct, only slower).
    void Add(WaitRecord* record);

private:
    static constexpr int kCapacity = 8;
    std::atomic<std::uint32_t>* m_words[kCapacity] = {};
    int m_count = 0;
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
    void SetLocked(WakeList& wakes);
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
