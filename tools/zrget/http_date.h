// Dates for -z: the HTTP date forms, ISO 8601 in UTC, and a file's modification time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zrget {

// A moment in UTC, to the second. weekday: 0 = Sunday .. 6 = Saturday.
struct UtcTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 0;
    bool operator==(const UtcTime&) const = default;
};

// Accepts "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
// "Sun Nov  6 08:49:37 1994", "1994-11-06T08:49:37Z", "1994-11-06 08:49:37" and "1994-11-06".
// The weekday is computed from the date; a day name in the text is checked only for form.
std::optional<UtcTime> ParseDate(std::string_view text);

UtcTime UtcTimeFromUnixSeconds(std::int64_t seconds);

// The modification time of an existing file; nullopt when it cannot be read.
std::optional<UtcTime> FileModificationTime(const std::filesystem::path& path);

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHttpDate(const UtcTime& time);

}  // namespace zrget
