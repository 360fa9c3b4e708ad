// Allocation failure on demand for the torture walk: once armed, the N-th counted allocation
// fails (operator new throws std::bad_alloc, the nothrow forms and SysAllocString* return null).
// Counted are the allocations of every thread except while it is marked exempt (the test's own
// code and the internet-client double, see tests/double/alloc_exempt.h).
// Besides, every allocation inside one of the platform's synchronisation calls that the system
// never lets fail for want of memory (events, waits, critical sections, condition variables,
// CloseHandle) fails always, armed or not, on every thread: those calls must allocate nothing,
// and the walk meets each of them with a failing allocation on its first call.
#pragma once

#include <vector>

namespace torture {

// Counts from zero and fails the allocation numbered failAt (1-based); 0 fails none.
void Arm(long failAt);
// Stops counting; returns how many allocations were counted since Arm.
long Disarm();

// The synchronisation calls above, by name, and how often each was entered since the process
// began and how many allocations were attempted inside them.
struct NoFailCall {
    const char* name;
    long entered;
    long allocations;
};
std::vector<NoFailCall> NoFailCalls();

}  // namespace torture
