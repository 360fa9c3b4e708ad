// Allocation failure on demand for the torture walk: once armed, the N-th counted allocation
// fails (operator new throws std::bad_alloc, the nothrow forms and SysAllocString* return null).
// Counted are the allocations of every thread except while it is marked exempt (the test's own
// code and the internet-client double, see tests/double/alloc_exempt.h).
#pragma once

namespace torture {

// Counts from zero and fails the allocation numbered failAt (1-based); 0 fails none.
void Arm(long failAt);
// Stops counting; returns how many allocations were counted since Arm.
long Disarm();

}  // namespace torture
