// The range window: which body bytes of an answer reach the file or the sink, for 200 and 206
// answers to requests with and without a range, up to the end of the 32-bit offsets.
#include <gtest/gtest.h>

#include <cstdint>

#include "http/range_window.h"

namespace {

constexpr std::uint64_t k4G = 0x100000000ull;

struct WindowCase {
    const char* name;
    std::uint32_t rangeStart;
    std::uint32_t rangeLength;
    bool partial;  // a 206 answer
    std::uint64_t skip;
    bool bounded;
    std::uint64_t end;  // checked when bounded
    // One block of the body and the piece of it that lies in the window.
    std::uint64_t blockStart;
    std::uint64_t blockEnd;
    std::uint64_t sliceOffset;
    std::uint64_t sliceSize;
};

TEST(RangeWindow, SkipEndAndClip) {
    const WindowCase cases[] = {
        {"whole resource", 0, 0, false, 0, false, 0, 0, 131072, 0, 131072},
        {"whole resource, later block", 0, 0, false, 0, false, 0, 131072, 140000, 0, 8928},
        {"206 to the end starts at the range", 100, 0, true, 0, false, 0, 0, 50, 0, 50},
        {"200 to the end: block before the start", 100, 0, false, 100, false, 0, 0, 64, 0, 0},
        {"200 to the end: block ending at the start", 100, 0, false, 100, false, 0, 36, 100, 0, 0},
        {"200 to the end: block across the start", 100, 0, false, 100, false, 0, 64, 164, 36, 64},
        {"206 bounded: inside", 100, 50, true, 0, true, 50, 0, 40, 0, 40},
        {"206 bounded: across the end", 100, 50, true, 0, true, 50, 40, 80, 0, 10},
        {"206 bounded: past the end", 100, 50, true, 0, true, 50, 50, 90, 0, 0},
        {"200 bounded: across both ends", 100, 50, false, 100, true, 150, 90, 160, 10, 50},
        {"200 bounded: after the end", 100, 50, false, 100, true, 150, 150, 200, 0, 0},
        {"200 bounded from the first byte", 0, 10, false, 0, true, 10, 0, 131072, 0, 10},
        {"206 bounded by the 32-bit offsets", 0xFFFFFFF0u, 0x100, true, 0, true, 16, 0, 32, 0, 16},
        {"200 bounded by the 32-bit offsets", 0xFFFFFFF0u, 0x100, false, 0xFFFFFFF0u, true, k4G, k4G - 8, k4G + 8, 0, 8},
        {"empty block", 0, 0, false, 0, false, 0, 70, 70, 0, 0},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CRangeWindow window = RangeWindowOf(c.rangeStart, c.rangeLength, c.partial);
        EXPECT_EQ(window.skip, c.skip);
        EXPECT_EQ(window.bounded, c.bounded);
        if (c.bounded) {
            EXPECT_EQ(window.end, c.end);
        }
        const CBlockSlice slice = ClipToWindow(window, c.blockStart, c.blockEnd);
        EXPECT_EQ(slice.size, c.sliceSize);
        if (c.sliceSize != 0) {
            EXPECT_EQ(slice.offset, c.sliceOffset);
        }
    }
}

// The transfer ends once the body has gone past the part; reaching its end exactly is not past.
TEST(RangeWindow, PastTheEnd) {
    struct Case {
        const char* name;
        std::uint32_t rangeStart, rangeLength;
        bool partial;
        std::uint64_t position;
        bool past;
    };
    const Case cases[] = {
        {"unbounded never ends early", 100, 0, false, k4G * 4, false},
        {"206 at its end", 100, 50, true, 50, false},
        {"206 one past its end", 100, 50, true, 51, true},
        {"200 at the part's end", 100, 50, false, 150, false},
        {"200 past the part's end", 100, 50, false, 151, true},
        {"200 still before the part", 100, 50, false, 60, false},
        {"at the 32-bit offsets' end", 0xFFFFFFF0u, 0x100, false, k4G, false},
        {"beyond the 32-bit offsets", 0xFFFFFFF0u, 0x100, false, k4G + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PastWindow(RangeWindowOf(c.rangeStart, c.rangeLength, c.partial), c.position), c.past);
    }
}

}  // namespace
