// The range window of an answer and the clipping of its blocks to it.
#include "http/range_window.h"

#include <algorithm>

namespace {
constexpr std::uint64_t kOffsetsEnd = 0x100000000ull;  // one past the last 32-bit offset
}  // namespace

CRangeWindow RangeWindowOf(std::uint32_t rangeStart, std::uint32_t rangeLength, bool partial) {
    const std::uint64_t answerStart = partial ? rangeStart : 0;
    CRangeWindow window;
    window.skip = rangeStart - answerStart;
    window.bounded = rangeLength != 0;
    window.end = std::min<std::uint64_t>(std::uint64_t{rangeStart} + rangeLength, kOffsetsEnd) - answerStart;
    return window;
}

CBlockSlice ClipToWindow(const CRangeWindow& window, std::uint64_t blockStart, std::uint64_t blockEnd) {
    const std::uint64_t from = std::max(blockStart, window.skip);
    const std::uint64_t to = window.bounded ? std::min(blockEnd, window.end) : blockEnd;
    CBlockSlice slice;
    if (to > from) {
        slice.offset = from - blockStart;
        slice.size = to - from;
    }
    return slice;
}

bool PastWindow(const CRangeWindow& window, std::uint64_t position) {
    return window.bounded && position > window.end;
}
