// Shortens the library's pacing and pause waits in test programs that walk many downloads,
// through the library's pacing seam: a wait of less than a second (the 500 ms read wait, the
// 200 ms pause poll) lasts a fiftieth of its time, so what the library does is the same, only
// sooner. Linked into such a program, it sets the seam before main runs.
#include "fast_waits.h"

#include "http/pacing.h"

namespace {
const bool g_shortened = (SetPacingWaitLength(&inetdouble::FastWaitMs), true);
}  // namespace
