/*
 * Replaces the global operator new family and stands in front of the platform's BSTR allocators,
 * so that one chosen allocation can fail. Each entry point first asks FailThisOne, which counts
 * the call and compares it with the number set by Arm; otherwise the request goes on to malloc or
 * the real allocator. The counters are atomic because all threads share them.
 */
#include "alloc_fault.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <sanitizer/common_interface_defs.h>

#include "alloc_exempt.h"
#include "zr_platform.h"

namespace {

std::atomic<bool> g_armed{false};
std::atomic<long> g_count{0};
std::atomic<long> g_failAt{0};

bool FailThisOne() {
    // Exempt calls return before the count, so they never shift the numbering of the others.
    if (!g_armed.load(std::memory_order_relaxed) || inetdouble::g_allocExempt > 0) return false;
    // The atomic increment gives each call its own number, so just one thread hits the target.
    // Numbers start at 1, which is why 0 fails none.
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
