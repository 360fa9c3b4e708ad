// The seam of the pacing waits.
#include "http/pacing.h"

#include <atomic>

namespace {
std::atomic<PacingWaitLength> g_length{nullptr};
}  // namespace

void SetPacingWaitLength(PacingWaitLength length) noexcept { g_length.store(length); }

DWORD PacingWait(DWORD milliseconds) noexcept {
    const PacingWaitLength length = g_length.load(std::memory_order_relaxed);
    return length == nullptr ? milliseconds : length(milliseconds);
}
