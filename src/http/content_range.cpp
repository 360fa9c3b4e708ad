// Content-Range parsing and its check against the asked range.
#include "http/content_range.h"

#include <algorithm>
#include <cwctype>
#include <optional>
#include <string_view>

#include "zr_text.h"

namespace {

// The largest number read (nineteen nines); a larger one fails the parse.
constexpr std::uint64_t kNumberMax = 9999999999999999999ull;

const wchar_t* SkipBlanks(const wchar_t* p) {
    while (*p == L' ' || *p == L'\t') ++p;
    return p;
}

// Reads the run of digits at p; nullptr when there is none or its value is above kNumberMax.
const wchar_t* ReadNumber(const wchar_t* p, std::uint64_t& value) {
    const wchar_t* end = p;
    while (zrtext::IsDigit(static_cast<char32_t>(*end))) ++end;
    const std::optional<std::uint64_t> parsed =
        zrtext::ParseDigits(std::wstring_view(p, static_cast<std::size_t>(end - p)), kNumberMax);
    if (!parsed) return nullptr;
    value = *parsed;
    return end;
}

}  // namespace

bool ParseContentRange(const wchar_t* text, CContentRange& range) {
    if (text == nullptr) return false;
    const wchar_t* p = SkipBlanks(text);
    // The terminator of a shorter text mismatches too, so `p` never passes its end.
    for (const wchar_t* unit = L"bytes"; *unit != L'\0'; ++unit, ++p) {
        if (std::towlower(static_cast<wint_t>(*p)) != static_cast<wint_t>(*unit)) return false;
    }
    if (*p != L' ' && *p != L'\t') return false;
    // Filled locally, so `range` keeps its old contents on every failure.
    CContentRange parsed;
    p = ReadNumber(SkipBlanks(p), parsed.first);
    if (p == nullptr || *(p = SkipBlanks(p)) != L'-') return false;
    p = ReadNumber(SkipBlanks(p + 1), parsed.last);
    if (p == nullptr || *(p = SkipBlanks(p)) != L'/') return false;
    p = SkipBlanks(p + 1);
    if (*p == L'*') {
        ++p;
    } else {
        p = ReadNumber(p, parsed.total);
        if (p == nullptr) return false;
        parsed.totalKnown = true;
    }
    if (*SkipBlanks(p) != L'\0') return false;
    range = parsed;
    return true;
}

bool CoversAskedPart(const CContentRange& range, std::uint32_t start, std::uint32_t length) {
    if (range.last < range.first) return false;
    if (range.totalKnown && range.last >= range.total) return false;
    if (range.first != start) return false;
    std::uint64_t last = range.last;  // an open range of unknown total may end anywhere
    if (length != 0) {
        last = std::min<std::uint64_t>(std::uint64_t{start} + length - 1, 0xFFFFFFFFu);
    } else if (range.totalKnown) {
        last = range.total - 1;
    }
    if (range.totalKnown) last = std::min(last, range.total - 1);
    return range.last == last;
}
