// Threads made by _beginthreadex and their waitable handles.
//
// Each thread has a ThreadControl block (shared by the thread itself and its handle) with its
// exit code, guarded by the block's own mutex; the handle's signal state is the Waitable part,
// under WaitLock(). Lock order: control mutex, then WaitLock (the handle is signalled while the
// control mutex is held); nothing else nests. A worker that must be given up on is abandoned by
// the library's own thread base, never forcibly ended: POSIX has no safe way to kill a thread.
// Details in threads.md beside this file.

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <limits.h>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "scope_guard.h"
#include "immortal.h"
#include "kernel_errors.h"
#include "kernel_objects.h"
#include "kernel_threads.h"
#include "posix/win32/win32_loader.h"

namespace {

using StartRoutine = unsigned(__stdcall*)(void*);

constexpr std::size_t kDefaultStackSize = 256 * 1024;

class ThreadControl final : public zrposix::Waitable {
public:
    ThreadControl(StartRoutine start, void* arg, DWORD id)
        : Waitable(false, false), start(start), arg(arg), threadId(id) {}

    const StartRoutine start;
    void* const arg;
    const DWORD threadId;

    std::mutex mutex;
    DWORD exitCode = STILL_ACTIVE;  // guarded by mutex

    // Called with `mutex` held: the handle becomes signalled for good.
    void SignalHandleLocked() {
        zrposix::WakeList wakes;  // after WaitLock is left
        std::lock_guard<std::mutex> guard(zrposix::WaitLock());
        SetLocked(wakes);
    }
};

// A thread's last module release and the mark that exit() has begun exclude each other. The
// release may be the module's last reference and so unload it on that thread: its teardown and
// the C library's walk of the module's exit handlers (dlclose) must be over before exit() runs
// the exit handlers (the module's among them) on its own thread, and none may start after.
// Never destroyed: threads may release modules while exit() runs the static destructors.
struct ExitState {
    std::mutex mutex;
    bool exiting = false;  // guarded by mutex; set once exit() has begun
    // A copy of `exiting` read without the mutex: the unload that a thread's last release runs
    // holds the mutex and asks too (ZRPlatformProcessExiting).
    std::atomic<bool> exitBegun{false};
};

ExitState& ProcessEnd() {
    static zrposix::Immortal<ExitState> state;
    return state.Get();
}

void MarkProcessExiting() {
    std::lock_guard<std::mutex> guard(ProcessEnd().mutex);
    ProcessEnd().exiting = true;
    ProcessEnd().exitBegun.store(true);
}

// Drops the thread's module reference unless the process is ending (see ExitState).
void ReleaseThreadModule(HMODULE module) {
    std::lock_guard<std::mutex> guard(ProcessEnd().mutex);
    if (!ProcessEnd().exiting) FreeLibrary(module);
}

// The control block of the calling thread; null on threads not made by _beginthreadex.
thread_local ThreadControl* t_self = nullptr;

// Constant-initialised, so it is there before any part's static initialisation gives the hook.
constinit std::atomic<zrposix::ThreadEndHook> g_threadEnd{nullptr};

void FinishThread(ThreadControl& self, unsigned result) {
    std::lock_guard<std::mutex> guard(self.mutex);
    self.exitCode = result;
    self.SignalHandleLocked();
}

// Exceptions other than ThreadExit escape into this noexcept frame: std::terminate, as for any
// unhandled exception on a thread.
void RunThread(ThreadControl& self) noexcept {
    unsigned result = 0;
    HMODULE release = nullptr;
    try {
        result = self.start(self.arg);
    } catch (const zrposix::ThreadExit& exit) {
        result = exit.code;
        release = exit.module;
    }
    if (zrposix::ThreadEndHook hook = g_threadEnd.load(std::memory_order_acquire)) hook();
    // The start routine's frames are gone: the module it ran in may go now (and may be torn down
    // on this thread, when this was its last reference).
    if (release != nullptr) ReleaseThreadModule(release);
    FinishThread(self, result);
}

void* Trampoline(void* param) {
    // The thread's own reference keeps the block alive until it has finished with it.
    std::unique_ptr<std::shared_ptr<ThreadControl>> owned(static_cast<std::shared_ptr<ThreadControl>*>(param));
    std::shared_ptr<ThreadControl> self = std::move(*owned);
    owned.reset();
    zrposix::AdoptThreadId(self->threadId);
    t_self = self.get();
    RunThread(*self);
    t_self = nullptr;
    return nullptr;
}

std::size_t StackSizeFor(unsigned requested) {
    if (requested == 0) return kDefaultStackSize;
    long page = ::sysconf(_SC_PAGESIZE);
    std::size_t pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096;
    std::size_t size = std::max<std::size_t>(requested, PTHREAD_STACK_MIN);
    return (size + pageSize - 1) / pageSize * pageSize;
}

// pthread results are errno values: one place sets errno (as the C runtime does) and last error.
std::uintptr_t FailThreadCreation(int err) {
    zrposix::FailWithErrno(err);
    errno = err;
    return 0;
}

// Creates the detached pthread that runs Trampoline(param); an errno value. The attribute
// object lives for the creation only.
int CreateDetached(std::size_t stackSize, void* param) {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return ENOMEM;
    zrbase::CScopeGuard destroy([&attributes] { ::pthread_attr_destroy(&attributes); });
    int err = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (err == 0) err = ::pthread_attr_setstacksize(&attributes, stackSize);
    pthread_t thread;
    if (err == 0) err = ::pthread_create(&thread, &attributes, Trampoline, param);
    return err;
}

}  // namespace

void zrposix::SetThreadEndHook(ThreadEndHook hook) noexcept { g_threadEnd.store(hook, std::memory_order_release); }

extern "C" {

std::uintptr_t __cdecl _beginthreadex(void*, unsigned stack_size, StartRoutine start_address, void* arglist,
                                      unsigned initflag, unsigned* thrdaddr) {
    if (start_address == nullptr || initflag != 0) return FailThreadCreation(EINVAL);
    std::shared_ptr<ThreadControl> control;
    std::unique_ptr<std::shared_ptr<ThreadControl>> param;
    HANDLE handle = nullptr;
    try {
        control = std::make_shared<ThreadControl>(start_address, arglist, zrposix::AllocateThreadId());
        handle = zrposix::InsertKernel(control);
        if (handle == nullptr) return FailThreadCreation(EAGAIN);
        param = std::make_unique<std::shared_ptr<ThreadControl>>(control);
    } catch (const std::bad_alloc&) {
        if (handle != nullptr) zrposix::KernelHandles().Remove(handle);
        return FailThreadCreation(ENOMEM);
    }

    if (int err = CreateDetached(StackSizeFor(stack_size), param.get()); err != 0) {
        zrposix::KernelHandles().Remove(handle);
        return FailThreadCreation(err);
    }
    param.release();  // the new thread owns it
    if (thrdaddr != nullptr) *thrdaddr = control->threadId;
    return reinterpret_cast<std::uintptr_t>(handle);
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    std::shared_ptr<ThreadControl> control = zrposix::LookupKernel<ThreadControl>(hThread);
    if (!control) return zrposix::Fail(ERROR_INVALID_HANDLE, FALSE);
    if (lpExitCode == nullptr) return zrposix::Fail(ERROR_INVALID_PARAMETER, FALSE);
    std::lock_guard<std::mutex> guard(control->mutex);
    *lpExitCode = control->exitCode;
    return TRUE;
}

void WINAPI FreeLibraryAndExitThread(HMODULE hLibModule, DWORD dwExitCode) {
    // Unwinds to the thread entry, which releases the module once no frame of it is left.
    if (t_self != nullptr) throw zrposix::ThreadExit{hLibModule, dwExitCode};
    // A thread this layer did not make: the system's own thread exit, as on Windows.
    FreeLibrary(hLibModule);
    ::pthread_exit(nullptr);
}

void ZRPlatformWatchProcessExit() {
    // Registered after the caller's own exit-time teardown, so it runs before that teardown.
    // Once per load of the caller: each load's teardown is registered anew, and the mark must
    // stay the newer entry.
    ProcessEnd();
    std::atexit(&MarkProcessExiting);
}

BOOL ZRPlatformProcessExiting() { return ProcessEnd().exitBegun.load() ? TRUE : FALSE; }

}  // extern "C"
