// Marks the double's own work as not the library's, for a test build that makes allocations
// fail one by one (tests/torture): allocations on a thread while its count is above zero are
// never failed. Elsewhere the count has no effect.
#pragma once

namespace inetdouble {

extern thread_local int g_allocExempt;

struct AllocExempt {
    AllocExempt() { ++g_allocExempt; }
    ~AllocExempt() { --g_allocExempt; }
    AllocExempt(const AllocExempt&) = delete;
    AllocExempt& operator=(const AllocExempt&) = delete;
};

}  // namespace inetdouble
