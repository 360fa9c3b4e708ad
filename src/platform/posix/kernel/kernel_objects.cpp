// The kernel handle table, the wait lock and CloseHandle.

#include "kernel_objects.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "immortal.h"
#include "kernel_errors.h"

namespace zrposix {

// Process-lifetime singletons, never destroyed: threads that outlive main may still use them.
// Made without allocating: a wait or SetEvent may be the first to reach them.
std::mutex& WaitLock() {
    static Immortal<std::mutex> lock;
    return lock.Get();
}

HandleTable<KernelObject>& KernelHandles() {
    static Immortal<HandleTable<KernelObject>> table(kKernelHandleTag);
    return table.Get();
}

HANDLE InsertKernel(std::shared_ptr<KernelObject> object) {
    HANDLE handle = KernelHandles().Insert(std::move(object));
    if (handle == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return handle;
}

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "a futex word is 32 bits");

std::uint32_t* FutexWord(std::atomic<std::uint32_t>* word) { return reinterpret_cast<std::uint32_t*>(word); }

// FUTEX_WAKE does not touch the word's memory: waking an address whose record is gone is safe.
void FutexWake(std::atomic<std::uint32_t>* word) {
    syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

bool SleepOnRecord(WaitRecord& record, const std::chrono::steady_clock::time_point* deadline) {
    timespec until{};
    if (deadline != nullptr) {
        // steady_clock is CLOCK_MONOTONIC, the clock of FUTEX_WAIT_BITSET's absolute time-out.
        auto since = deadline->time_since_epoch();
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        until.tv_sec = static_cast<time_t>(seconds.count());
        until.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    }
    // Returns at once when the word is no longer 0 (woken between the clear and this call).
    long result = syscall(SYS_futex, FutexWord(&record.woken), FUTEX_WAIT_BITSET_PRIVATE, 0u,
                          deadline != nullptr ? &until : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
    return !(result != 0 && errno == ETIMEDOUT);
}

WakeList::~WakeList() {
    for (int i = 0; i < m_count; ++i) FutexWake(m_words[i]);
}

void WakeList::Add(WaitRecord* record) {
    record->woken.store(1, std::memory_order_relaxed);
    if (m_count < kCapacity) {
        m_words[m_count++] = &record->woken;
    } else {
        FutexWake(&record->woken);  // the record is linked, so alive, while the lock is held
    }
}

void Waitable::SetLocked(WakeList& wakes) {
    m_signalled = true;
    for (WaiterNode* node = m_waiters; node != nullptr; node = node->next) wakes.Add(node->record);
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

namespace {
// Closes of a value that names no live object (see ZRPlatformStaleHandleCloses).
std::atomic<DWORD> g_staleCloses{0};
}  // namespace

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) noexcept {
    // The object itself goes when its last reference does (a wait or I/O in progress keeps it).
    std::shared_ptr<zrposix::KernelObject> object = zrposix::KernelHandles().Remove(hObject);
    if (!object) {
        if (hObject != nullptr) g_staleCloses.fetch_add(1, std::memory_order_relaxed);
        return zrposix::Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    return TRUE;
}

extern "C" DWORD ZRPlatformStaleHandleCloses() noexcept { return g_staleCloses.load(std::memory_order_relaxed); }
