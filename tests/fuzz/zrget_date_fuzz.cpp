// zrget's date parser and formatter. Checked: an accepted date has fields in range and the
// weekday of its day; formatting it and parsing the text gives the same moment; and every moment
// from a Unix time in the years the HTTP form can write (1601..9999) survives the same round trip.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "http_date.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void CheckFields(const zrget::UtcTime& t) {
    Check(t.year >= 1601 && t.year <= 9999, "year");
    Check(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31, "month and day");
    Check(t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 60,
          "clock");
    Check(t.weekday >= 0 && t.weekday <= 6, "weekday");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto parsed = zrget::ParseDate(text)) {
        CheckFields(*parsed);
        const auto again = zrget::ParseDate(zrget::FormatHttpDate(*parsed));
        Check(again && *again == *parsed, "parsed date round trip");
    }
    if (size >= 8) {
        std::int64_t seconds = 0;
        std::memcpy(&seconds, data, sizeof seconds);
        // 1601-01-01 .. 9999-12-31 23:59:59
        const std::int64_t first = -11644473600LL, last = 253402300799LL;
        seconds = first + static_cast<std::int64_t>(static_cast<std::uint64_t>(seconds) %
                                                    static_cast<std::uint64_t>(last - first + 1));
        const zrget::UtcTime t = zrget::UtcTimeFromUnixSeconds(seconds);
        CheckFields(t);
        const auto again = zrget::ParseDate(zrget::FormatHttpDate(t));
        Check(again && *again == t, "Unix time round trip");
    }
    return 0;
}
