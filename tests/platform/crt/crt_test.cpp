// The C runtime pieces: wide formatting with its truncation rules, _wtoi, _wcsicmp.

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "zr_platform.h"

namespace {

// Runs wide formatting, number parsing and case-blind comparison against tables of input and
// expected result. Format only turns its variable arguments into the va_list that _vsnwprintf_s
// takes; the other formatting test calls _snwprintf_s and swprintf_s. The loops use EXPECT, so the
// rows after a failing one still run.
int Format(wchar_t* buffer, size_t size, size_t count, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    int result = _vsnwprintf_s(buffer, size, count, format, args);
    va_end(args);
    return result;
}

TEST(Crt, VsnwprintfSTruncationFollowsCountAndBufferSize) {
    struct Case {
        const char* name;
        size_t textLength;
        size_t count;
        int result;
        size_t written;
    } cases[] = {
        {"1023 characters fit", 1023, 1024, 1023, 1023},
        {"1024 characters fill count exactly", 1024, 1024, 1024, 1024},
        {"1025 characters are cut to count", 1025, 1024, -1, 1024},
        {"truncate: 1024 characters fit the buffer", 1024, _TRUNCATE, 1024, 1024},
        {"truncate: longer text is cut to the buffer", 3000, _TRUNCATE, -1, 1024},
        {"small count cuts early", 100, 10, -1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring text;
        for (size_t i = 0; i < c.textLength; ++i) text += static_cast<wchar_t>(L'a' + i % 26);
        wchar_t buffer[1025 + 1];
        buffer[1025] = L'#';  // guard beyond the buffer
        // The size passed is 1025 although the array holds 1026, so 1024 characters and the
        // terminator end at index 1024, just below the guard.
        EXPECT_EQ(Format(buffer, 1025, c.count, L"%s", text.c_str()), c.result);
        // The buffer starts uninitialised and is read up to its terminator, so a cut text left
        // unterminated fails here too.
        EXPECT_EQ(std::wstring(buffer), text.substr(0, c.written));
        EXPECT_EQ(buffer[1025], L'#');
    }
}

TEST(Crt, FormatsTakeWideStringsForPercentSAsWindowsDoes) {
    struct Case {
        const char* name;
        std::wstring expected;
        std::wstring actual;
    };
    auto format = [](const wchar_t* fmt, auto... args) {
        wchar_t buffer[256];
        int n = _snwprintf_s(buffer, 256, _TRUNCATE, fmt, args...);
        // A text cut by _TRUNCATE also gives a negative count. Otherwise n sets the length, so a
        // wrong count fails the row.
        return n < 0 ? std::wstring(L"<failed>") : std::wstring(buffer, static_cast<size_t>(n));
    };
    // In the width row, %5s pads abc on the left to five places, while %-5.2s cuts it to ab and
    // then pads on the right.
    Case cases[] = {
        {"date header", L"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT",
         format(L"If-Modified-Since: %s, %02d %s %04d %02d:%02d:%02d GMT", L"Sun", 6, L"Nov", 1994, 8, 49, 37)},
        {"range header", L"Range: bytes=100-149", format(L"Range: bytes=%u-%u", 100u, 149u)},
        {"wide and narrow chars", L"x y", format(L"%c %C", L'x', 'y')},
        {"narrow strings by %S and %hs", L"ab cd", format(L"%S %hs", "ab", "cd")},
        {"explicit wide string", L"ef", format(L"%ls", L"ef")},
        {"width and precision", L"[  abc|ab   ]", format(L"[%5s|%-5.2s]", L"abc", L"abc")},
        {"64-bit value", L"4294967296", format(L"%I64d", 4294967296LL)},
        {"percent sign", L"100%", format(L"%d%%", 100)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
    wchar_t small[4];
    EXPECT_EQ(swprintf_s(small, 4, L"%d", 12), 2);
    EXPECT_EQ(std::wstring(small), L"12");
}

// Leading white space is skipped, one sign is taken and parsing stops at the first non-digit, so
// "- 5" gives 0. Out-of-range values clamp: 2147483648 gives INT_MAX.
TEST(Crt, WtoiParsesLikeTheRuntime) {
    struct Case {
        const wchar_t* text;
        int value;
    } cases[] = {
        {L"200", 200},          {L"  -42x", -42},       {L"+7", 7},
        {L"", 0},               {L"abc", 0},            {L"- 5", 0},
        {L"\t\n 12 34", 12},    {L"0000206", 206},      {L"2147483647", INT_MAX},
        {L"-2147483648", INT_MIN}, {L"2147483648", INT_MAX}, {L"-99999999999", INT_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(_wtoi(c.text), c.value) << "text \"" << testing::PrintToString(std::wstring(c.text)) << "\"";
}

TEST(Crt, WcsicmpFoldsAsciiLetters) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int sign;
    } cases[] = {
        {L"HTTP://Host/Path", L"http://host/path", 0},
        {L"abc", L"abd", -1},
        {L"ab", L"abc", -1},
        {L"abc", L"ab", 1},
        {L"", L"", 0},
        {L"A", L"[", 1},  // letters fold to lower case before comparing
    };
    for (const Case& c : cases) {
        int result = _wcsicmp(c.a, c.b);
        // Any negative or positive result counts. For A and [ the folded codes are 97 and 91,
        // giving 1; upper case would compare 65 with 91.
        int sign = result < 0 ? -1 : (result > 0 ? 1 : 0);
        EXPECT_EQ(sign, c.sign) << testing::PrintToString(std::wstring(c.a)) << " vs " << testing::PrintToString(std::wstring(c.b));
    }
}

}  // namespace
