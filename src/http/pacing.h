// The waits between a download's blocks (the 500 ms pacing before every read, the 200 ms poll
// while paused) pass through one seam, so that test programs that walk many downloads can
// shorten them without replacing a system call. The product never sets it: every wait then
// lasts what it asks for.
#pragma once

#include "zr_platform.h"

// Gives the length a pacing wait of `milliseconds` is made with.
using PacingWaitLength = DWORD (*)(DWORD milliseconds);

// Tests only: replaces the waits' lengths (null: as asked). Set before the first download starts.
void SetPacingWaitLength(PacingWaitLength length) noexcept;

// The length to wait for a pacing wait of `milliseconds`.
DWORD PacingWait(DWORD milliseconds) noexcept;
