// WaitForSingleObject / WaitForMultipleObjects (wait-any) over events and thread handles.
//
// Design: every waitable object's signal state and waiter list are guarded by the one
// process-wide WaitLock(). A wait resolves its handles to strong references first (outside the
// lock, so a handle closed meanwhile cannot free the object under it), then, under WaitLock,
// scans them in array order and returns the lowest signalled index, consuming only that object.
// Otherwise it links one WaitRecord (its own futex word, on its stack) into each object's list,
// through list nodes on its stack too (a wait allocates nothing), and sleeps on the word outside
// the lock; a signaller sets the state, marks every linked record and wakes them once it has left
// the lock, and each woken waiter rescans under the lock, so the first one to rescan takes an
// auto-reset signal and the others sleep again. The record is unlinked under the lock before the
// wait returns.
// Lock order: WaitLock is a leaf (signallers may hold a thread's control mutex when taking it).

#include <chrono>

#include "kernel_errors.h"
#include "kernel_objects.h"

namespace {

using zrposix::Waitable;
using Clock = std::chrono::steady_clock;

// Index of the lowest signalled object, consumed; -1 when none is signalled.
int TakeSignalledLocked(const std::shared_ptr<Waitable>* objects, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->IsSignalledLocked()) {
            objects[i]->ConsumeLocked();
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Links a record into every object's list for as long as it lives; at most Capacity objects.
template <DWORD Capacity>
class [[nodiscard]] WaiterLink {
public:
    WaiterLink(zrposix::WaitRecord& record, const std::shared_ptr<Waitable>* objects, DWORD count)
        : m_objects(objects), m_count(count) {
        for (DWORD i = 0; i < m_count; ++i) {
            m_nodes[i].record = &record;
            m_objects[i]->AddWaiterLocked(&m_nodes[i]);
        }
    }
    ~WaiterLink() {
        for (DWORD i = 0; i < m_count; ++i) m_objects[i]->RemoveWaiterLocked(&m_nodes[i]);
    }
    WaiterLink(const WaiterLink&) = delete;
    WaiterLink& operator=(const WaiterLink&) = delete;

private:
    zrposix::WaiterNode m_nodes[Capacity];
    const std::shared_ptr<Waitable>* m_objects;
    DWORD m_count;
};

template <DWORD Capacity>
DWORD WaitAny(const std::shared_ptr<Waitable>* objects, DWORD count, DWORD milliseconds) {
    const bool infinite = milliseconds == INFINITE;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : milliseconds);
    std::unique_lock<std::mutex> lock(zrposix::WaitLock());
    int index = TakeSignalledLocked(objects, count);
    if (index >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(index);
    if (milliseconds == 0) return WAIT_TIMEOUT;

    zrposix::WaitRecord record;
    WaiterLink<Capacity> link(record, objects, count);  // unlinked under the lock: `lock` outlives it
    for (;;) {
        record.woken.store(0, std::memory_order_relaxed);
        lock.unlock();
        const bool woken = zrposix::SleepOnRecord(record, infinite ? nullptr : &deadline);
        lock.lock();
        index = TakeSignalledLocked(objects, count);
        if (index >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(index);
        if (!woken) return WAIT_TIMEOUT;
    }
}

// Resolves the handles and waits; at most Capacity of them. Its frame holds Capacity references
// and list nodes, 40 bytes each. Not inlined, so that a small wait's frame does not carry the
// large one's arrays.
template <DWORD Capacity>
[[gnu::noinline]] DWORD WaitOnHandles(DWORD count, const HANDLE* handles, DWORD milliseconds) {
    std::shared_ptr<Waitable> objects[Capacity];
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = zrposix::LookupKernel<Waitable>(handles[i]);
        if (!objects[i]) return zrposix::Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
    }
    return WaitAny<Capacity>(objects, count, milliseconds);
}

// The waits of a worker take one to three handles: sized for them, a wait takes a few hundred
// bytes of the waiting thread's stack instead of 2.6 KiB, which keeps a worker's stack within
// two pages.
constexpr DWORD kSmallWait = 4;

}  // namespace

extern "C" {

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) noexcept {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr)
        return zrposix::Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    if (bWaitAll) return zrposix::Fail(ERROR_NOT_SUPPORTED, WAIT_FAILED);
    if (nCount <= kSmallWait) return WaitOnHandles<kSmallWait>(nCount, lpHandles, dwMilliseconds);
    return WaitOnHandles<MAXIMUM_WAIT_OBJECTS>(nCount, lpHandles, dwMilliseconds);
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) noexcept {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

}  // extern "C"
