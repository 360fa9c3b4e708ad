// Which bytes of an answer's body belong to the asked part of the resource (pure functions).
//
// The asked part is [range start, range start + range length), to the resource's end when the
// length is 0, bounded by the 32-bit offsets as the Range header is. A 206 answer starts at the
// range start; a 200 answer starts at the resource's first byte, so the bytes before the part
// are skipped and the bytes past its end end the transfer. Offsets count bytes of the body.
#pragma once

#include <cstdint>

struct CRangeWindow {
    std::uint64_t skip = 0;  // body bytes before the part
    std::uint64_t end = 0;   // body offset where the part ends; meaningful when bounded
    bool bounded = false;    // false: the part runs to the body's end
};

// The window of an answer to a request for the part; `partial` for a 206 answer.
CRangeWindow RangeWindowOf(std::uint32_t rangeStart, std::uint32_t rangeLength, bool partial);

// The piece of the body block [blockStart, blockEnd) that lies in the window: `offset` bytes
// into the block, `size` bytes long (0 when none does).
struct CBlockSlice {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};
CBlockSlice ClipToWindow(const CRangeWindow& window, std::uint64_t blockStart, std::uint64_t blockEnd);

// True when a body read up to `position` has gone past the part's end: the part is complete.
bool PastWindow(const CRangeWindow& window, std::uint64_t position);
