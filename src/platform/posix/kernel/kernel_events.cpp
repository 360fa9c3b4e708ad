// Events: manual-reset (stays signalled until reset, releases every waiter) and auto-reset
// (released to exactly one wait, which consumes it). Signal state lives under WaitLock().

#include "kernel_errors.h"
#include "kernel_objects.h"

namespace {

class Event final : public zrposix::Waitable {
public:
    Event(bool manualReset, bool initialState) : Waitable(!manualReset, initialState) {}
};

}  // namespace

extern "C" {

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    return zrposix::NoThrow(HANDLE(nullptr), [&]() -> HANDLE {
        if (lpName != nullptr) return zrposix::Fail(ERROR_NOT_SUPPORTED, HANDLE(nullptr));
        HANDLE handle = zrposix::InsertKernel(std::make_shared<Event>(bManualReset != FALSE, bInitialState != FALSE));
        if (handle != nullptr) SetLastError(ERROR_SUCCESS);
        return handle;
    });
}

BOOL WINAPI SetEvent(HANDLE hEvent) noexcept {
    std::shared_ptr<Event> event = zrposix::LookupKernel<Event>(hEvent);
    if (!event) return zrposix::Fail(ERROR_INVALID_HANDLE, FALSE);
    zrposix::WakeList wakes;  // after the lock is left
    std::lock_guard<std::mutex> guard(zrposix::WaitLock());
    event->SetLocked(wakes);
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent) noexcept {
    std::shared_ptr<Event> event = zrposix::LookupKernel<Event>(hEvent);
    if (!event) return zrposix::Fail(ERROR_INVALID_HANDLE, FALSE);
    std::lock_guard<std::mutex> guard(zrposix::WaitLock());
    event->ResetLocked();
    return TRUE;
}

}  // extern "C"
