#include "alloc_fault.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <sanitizer/common_interface_defs.h>

#include "alloc_exempt.h"
#include "zr_platform.h"

namespace {

std::atomic<bool> g_armed{false};
std::atomic<long> g_count{0};
std::atomic<long> g_failAt{0};

// The platform calls inside which every allocation fails.
enum Call {
    kSetEvent,
    kResetEvent,
    kWaitForSingleObject,
    kWaitForMultipleObjects,
    kEnterCriticalSection,
    kLeaveCriticalSection,
    kSleepConditionVariableCS,
    kWakeConditionVariable,
    kWakeAllConditionVariable,
    kCloseHandle,
    kCallCount
};
const char* const kCallNames[kCallCount] = {
    "SetEvent",
    "ResetEvent",
    "WaitForSingleObject",
    "WaitForMultipleObjects",
    "EnterCriticalSection",
    "LeaveCriticalSection",
    "SleepConditionVariableCS",
    "WakeConditionVariable",
    "WakeAllConditionVariable",
    "CloseHandle",
};
std::atomic<long> g_entered[kCallCount];
std::atomic<long> g_allocationsInside[kCallCount];

// The innermost such call the thread is in (one may call another through the export table).
thread_local int t_call = -1;

class Inside {
public:
    explicit Inside(Call call) : m_outer(t_call) {
        t_call = call;
        ++g_entered[call];
    }
    ~Inside() { t_call = m_outer; }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

private:
    int m_outer;
};

template <class F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool FailThisOne() {
    if (t_call >= 0) {
        // The first allocation of each call shows where it is made.
        if (g_allocationsInside[t_call]++ == 0) {
            std::fprintf(stderr, "an allocation inside %s:\n", kCallNames[t_call]);
            __sanitizer_print_stack_trace();
        }
        return true;
    }
    if (!g_armed.load(std::memory_order_relaxed) || inetdouble::g_allocExempt > 0) return false;
    if (++g_count != g_failAt.load(std::memory_order_relaxed)) return false;
    // ZR_TORTURE_STACK=N prints where allocation N fails, to find the code a finding points at.
    static const char* wanted = std::getenv("ZR_TORTURE_STACK");
    if (wanted && std::atol(wanted) == g_failAt.load()) __sanitizer_print_stack_trace();
    return true;
}

void* Allocate(std::size_t size) {
    // malloc(0) may return null, which would look like a failure.
    void* p = std::malloc(size ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
    std::size_t a = static_cast<std::size_t>(align);
    // Rounds the size up to a multiple of the alignment: 20 bytes at 16 become (20 + 15) / 16 * 16
    // = 32.
    void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

namespace torture {

void Arm(long failAt) {
    g_count = 0;
    g_failAt = failAt;
    // Set last, after both numbers are in place.
    g_armed = true;
}

long Disarm() {
    g_armed = false;
    return g_count.load();
}

std::vector<NoFailCall> NoFailCalls() {
    std::vector<NoFailCall> calls;
    for (int i = 0; i < kCallCount; ++i) calls.push_back({kCallNames[i], g_entered[i].load(), g_allocationsInside[i].load()});
    return calls;
}

}  // namespace torture

void* operator new(std::size_t size) {
    if (FailThisOne()) throw std::bad_alloc();
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    if (FailThisOne()) throw std::bad_alloc();
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (FailThisOne()) return nullptr;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (FailThisOne()) return nullptr;
    return std::malloc(size ? size : 1);
}
void* operator new(std::size_t size, std::align_val_t align) {
    if (FailThisOne()) throw std::bad_alloc();
    return AllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    if (FailThisOne()) throw std::bad_alloc();
    return AllocateAligned(size, align);
}
// free takes memory from malloc and aligned_alloc alike, so all forms of delete can share it.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

// The platform's BSTR allocators (malloc inside libzrplatform) fail the same way.
extern "C" BSTR WINAPI SysAllocString(const OLECHAR* text) {
    using Real = BSTR(WINAPI*)(const OLECHAR*);
    // RTLD_NEXT looks past this definition to the platform's; a plain call would recurse.
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "SysAllocString"));
    if (FailThisOne()) return nullptr;
    return real(text);
}
extern "C" BSTR WINAPI SysAllocStringLen(const OLECHAR* text, UINT length) {
    using Real = BSTR(WINAPI*)(const OLECHAR*, UINT);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "SysAllocStringLen"));
    if (FailThisOne()) return nullptr;
    return real(text, length);
}

// The synchronisation calls, each run with every allocation inside it failing.
extern "C" {
BOOL WINAPI SetEvent(HANDLE event) noexcept {
    static const auto real = Next<BOOL(WINAPI*)(HANDLE)>("SetEvent");
    Inside inside(kSetEvent);
    return real(event);
}
BOOL WINAPI ResetEvent(HANDLE event) noexcept {
    static const auto real = Next<BOOL(WINAPI*)(HANDLE)>("ResetEvent");
    Inside inside(kResetEvent);
    return real(event);
}
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD ms) noexcept {
    static const auto real = Next<DWORD(WINAPI*)(HANDLE, DWORD)>("WaitForSingleObject");
    Inside inside(kWaitForSingleObject);
    return real(handle, ms);
}
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all, DWORD ms) noexcept {
    static const auto real = Next<DWORD(WINAPI*)(DWORD, const HANDLE*, BOOL, DWORD)>("WaitForMultipleObjects");
    Inside inside(kWaitForMultipleObjects);
    return real(count, handles, all, ms);
}
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) noexcept {
    static const auto real = Next<void(WINAPI*)(LPCRITICAL_SECTION)>("EnterCriticalSection");
    Inside inside(kEnterCriticalSection);
    real(section);
}
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) noexcept {
    static const auto real = Next<void(WINAPI*)(LPCRITICAL_SECTION)>("LeaveCriticalSection");
    Inside inside(kLeaveCriticalSection);
    real(section);
}
BOOL WINAPI SleepConditionVariableCS(PCONDITION_VARIABLE condition, PCRITICAL_SECTION section, DWORD ms) noexcept {
    static const auto real =
        Next<BOOL(WINAPI*)(PCONDITION_VARIABLE, PCRITICAL_SECTION, DWORD)>("SleepConditionVariableCS");
    Inside inside(kSleepConditionVariableCS);
    return real(condition, section, ms);
}
void WINAPI WakeConditionVariable(PCONDITION_VARIABLE condition) noexcept {
    static const auto real = Next<void(WINAPI*)(PCONDITION_VARIABLE)>("WakeConditionVariable");
    Inside inside(kWakeConditionVariable);
    real(condition);
}
void WINAPI WakeAllConditionVariable(PCONDITION_VARIABLE condition) noexcept {
    static const auto real = Next<void(WINAPI*)(PCONDITION_VARIABLE)>("WakeAllConditionVariable");
    Inside inside(kWakeAllConditionVariable);
    real(condition);
}
BOOL WINAPI CloseHandle(HANDLE handle) noexcept {
    static const auto real = Next<BOOL(WINAPI*)(HANDLE)>("CloseHandle");
    Inside inside(kCloseHandle);
    return real(handle);
}
}  // extern "C"
