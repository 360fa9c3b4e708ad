// The Content-Range of a 206 answer: what is read, and which parts count as the one asked for.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "http/content_range.h"

namespace {

// Two tables drive a reader and a check that belong in sequence: ParseContentRange turns header
// text into a CContentRange by its form alone, and CoversAskedPart decides whether such a range
// answers the start and length of a request. Range builds the expected values of the first table
// and the inputs of the second, so both share one notation for an open total.
constexpr std::uint64_t kUnknown = UINT64_MAX;  // stands for "/*" in the tables

struct ParseCase {
    const char* name;
    // May be null: one row expects a null text to be refused like an empty one.
    const wchar_t* text;
    std::optional<CContentRange> range;  // none: the text is refused
};

// Translates kUnknown into totalKnown false and total 0, so the marker itself does not reach the
// code under test: Range(5, 9, kUnknown) holds 5, 9, false, 0. A known total equal to UINT64_MAX
// cannot be written with this helper.
CContentRange Range(std::uint64_t first, std::uint64_t last, std::uint64_t total) {
    CContentRange range;
    range.first = first;
    range.last = last;
    range.totalKnown = total != kUnknown;
    range.total = range.totalKnown ? total : 0;
    return range;
}

TEST(ContentRange, EveryFormIsReadOrRefused) {
    // The accepted numbers end below the 64-bit limit: an end of 9999999999999999999 (19 digits)
    // is read, while a start of 10000000000000000000, one more, is refused although it would fit
    // in 64 bits. A reader that only checks for 64-bit wraparound would fail that row.
    const ParseCase cases[] = {
        {"plain", L"bytes 0-99/200", Range(0, 99, 200)},
        {"unknown length", L"bytes 5-9/*", Range(5, 9, kUnknown)},
        {"unit in capitals", L"BYTES 1-2/3", Range(1, 2, 3)},
        {"unit mixed case", L"Bytes 1-2/3", Range(1, 2, 3)},
        {"blanks around every part", L" \tbytes \t 1 \t- 2\t/ 3 \t", Range(1, 2, 3)},
        {"tab after the unit", L"bytes\t1-2/3", Range(1, 2, 3)},
        {"leading zeros", L"bytes 0007-0009/00010", Range(7, 9, 10)},
        {"beyond 32 bits", L"bytes 5000000000-5000000009/6000000000",
         Range(5000000000ull, 5000000009ull, 6000000000ull)},
        {"largest number", L"bytes 0-9999999999999999999/*", Range(0, 9999999999999999999ull, kUnknown)},
        // Consistency is the caller's check (CoversAskedPart), not the reader's.
        {"start after end is read", L"bytes 9-5/10", Range(9, 5, 10)},
        {"end at the length is read", L"bytes 0-10/10", Range(0, 10, 10)},
        {"zero length is read", L"bytes 0-0/0", Range(0, 0, 0)},

        {"null", nullptr, std::nullopt},
        {"empty", L"", std::nullopt},
        {"blanks only", L" \t ", std::nullopt},
        {"unit alone", L"bytes", std::nullopt},
        {"unit cut short", L"byte", std::nullopt},
        {"other unit", L"items 0-1/2", std::nullopt},
        {"unit with a tail", L"bytesx 0-1/2", std::nullopt},
        {"no blank after the unit", L"bytes0-1/2", std::nullopt},
        {"request syntax", L"bytes=0-1/2", std::nullopt},
        {"unsatisfied form", L"bytes */200", std::nullopt},
        {"no start", L"bytes -1/2", std::nullopt},
        {"no dash", L"bytes 0 1/2", std::nullopt},
        {"no end", L"bytes 0-/2", std::nullopt},
        {"no slash", L"bytes 0-1", std::nullopt},
        {"no length", L"bytes 0-1/", std::nullopt},
        {"blank instead of slash", L"bytes 0-1 2", std::nullopt},
        {"signed start", L"bytes +0-1/2", std::nullopt},
        {"negative end", L"bytes 0--1/2", std::nullopt},
        {"hex", L"bytes 0x0-0x1/0x2", std::nullopt},
        {"non-ASCII digit", L"bytes \x0661-2/3", std::nullopt},
        {"start overflows", L"bytes 10000000000000000000-1/*", std::nullopt},
        {"end overflows", L"bytes 0-18446744073709551616/*", std::nullopt},
        {"length overflows", L"bytes 0-1/99999999999999999999", std::nullopt},
        {"trailing text after the length", L"bytes 0-1/2x", std::nullopt},
        {"trailing text after the star", L"bytes 0-1/*x", std::nullopt},
        {"two ranges", L"bytes 0-1/4, 2-3/4", std::nullopt},
        {"star then number", L"bytes 0-1/*2", std::nullopt},
    };
    for (const ParseCase& c : cases) {
        // 11, 22 and 33 occur in no row, so a partial write shows up. "bytes 0-1" is refused only
        // for its missing slash, when both numbers have already been passed, and range must still
        // hold 11 and 22.
        CContentRange range = Range(11, 22, 33);  // a refused text leaves it as it was
        const bool parsed = ParseContentRange(c.text, range);
        EXPECT_EQ(parsed, c.range.has_value()) << c.name;
        const CContentRange want = c.range.value_or(Range(11, 22, 33));
        EXPECT_EQ(range.first, want.first) << c.name;
        EXPECT_EQ(range.last, want.last) << c.name;
        EXPECT_EQ(range.totalKnown, want.totalKnown) << c.name;
        EXPECT_EQ(range.total, want.total) << c.name;
    }
}

struct CoverCase {
    const char* name;
    CContentRange range;
    // The asked part is given in 32-bit offsets while the answer's range has 64-bit ones, so start
    // plus length can pass the 32-bit end and has to be computed in the wider type.
    std::uint32_t start;
    std::uint32_t length;  // 0: to the end
    bool covers;
};

// The first byte must match exactly. With a length, the last byte must be start + length - 1, or
// the resource's last byte if that comes sooner: 100 and 50 ask for 149, but with a total of 120
// only 119 is right, and 118 is refused. With length 0 the last byte must be total - 1 when the
// total is known; otherwise an end at or after the start will do.
TEST(ContentRange, OnlyTheAskedPartIsAccepted) {
    // A bounded part is also cut at the 32-bit end: 0xFFFFFF00 with length 0x200 would reach
    // 0x1000000FF, yet the accepted last byte is 0xFFFFFFFF and the longer range is refused. An
    // open range has no such cut and may end at 4999999999.
    const CoverCase cases[] = {
        {"exact part", Range(100, 149, 200), 100, 50, true},
        {"part at the start", Range(0, 49, 200), 0, 50, true},
        {"part of unknown total", Range(100, 149, kUnknown), 100, 50, true},
        {"part cut at the resource's end", Range(100, 119, 120), 100, 50, true},
        {"open range to the end", Range(100, 199, 200), 100, 0, true},
        {"open range of unknown total ends anywhere", Range(100, 150, kUnknown), 100, 0, true},
        {"single byte", Range(7, 7, 8), 7, 1, true},
        {"part reaching the 32-bit end", Range(0xFFFFFF00u, 0xFFFFFFFFu, kUnknown), 0xFFFFFF00u, 0x200, true},
        {"open range beyond 32 bits", Range(0, 4999999999ull, 5000000000ull), 0, 0, true},

        {"other start", Range(0, 49, 200), 100, 50, false},
        {"start one late", Range(101, 149, 200), 100, 50, false},
        {"part short", Range(100, 148, 200), 100, 50, false},
        {"part long", Range(100, 150, 200), 100, 50, false},
        {"part short of unknown total", Range(100, 148, kUnknown), 100, 50, false},
        {"open range short of the end", Range(100, 150, 200), 100, 0, false},
        {"cut before the resource's end", Range(100, 118, 120), 100, 50, false},
        {"start after end", Range(150, 100, 200), 150, 0, false},
        {"end at the length", Range(100, 200, 200), 100, 0, false},
        {"end past the length", Range(100, 250, 200), 100, 0, false},
        {"zero length resource", Range(0, 0, 0), 0, 0, false},
        {"part past the 32-bit end", Range(0xFFFFFF00u, 0x1000000FFull, 5000000000ull), 0xFFFFFF00u, 0x200, false},
    };
    for (const CoverCase& c : cases) {
        EXPECT_EQ(CoversAskedPart(c.range, c.start, c.length), c.covers) << c.name;
    }
}

}  // namespace
