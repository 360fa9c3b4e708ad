// The Content-Range of a 206 answer, and whether it is the part that was asked for.
#pragma once

#include <cstdint>

struct CContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool totalKnown = false;  // false for "/*"
    std::uint64_t total = 0;
};

// Reads "bytes <first>-<last>/<total or *>" (unit case-insensitive, blanks around the parts).
// False for anything else, "bytes */<total>" included.
bool ParseContentRange(const wchar_t* text, CContentRange& range);

// True when the range is consistent (first <= last < total) and covers exactly the part asked
// for: from `start`, `length` bytes (0: to the end), bounded by the 32-bit offsets and, where the
// total is known, by the resource's end.
bool CoversAskedPart(const CContentRange& range, std::uint32_t start, std::uint32_t length);
