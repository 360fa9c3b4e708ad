#include "http_date.h"

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <system_error>

namespace zrget {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Sunday comes first to match weekday::c_encoding, where Sunday is 0; FormatHttpDate indexes this
// table with that value.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};

// A cursor over the text with the few token readers the date forms need.
class Scanner {
public:
    explicit Scanner(std::string_view text) : m_text(text) {}

    bool AtEnd() const { return m_pos == m_text.size(); }

    bool Literal(std::string_view word) {
        // Near the end substr returns fewer characters, which compare unequal, so a word running
        // past the text simply fails. The position moves only on a match, which lets OneOf try
        // word after word from the same place.
        if (m_text.substr(m_pos, word.size()) != word) return false;
        m_pos += word.size();
        return true;
    }

    // Exactly `digits` digits, or 1..digits when `exact` is false.
    bool Number(int digits, int& value, bool exact = true) {
        int count = 0;
        value = 0;
        while (count < digits && m_pos < m_text.size() &&
               std::isdigit(static_cast<unsigned char>(m_text[m_pos]))) {
            value = value * 10 + (m_text[m_pos++] - '0');
            ++count;
        }
        // A further digit is not looked at here; the literal or end check that follows in each
        // form rejects it.
        return exact ? count == digits : count > 0;
    }

    template <size_t N>
    bool OneOf(const std::array<std::string_view, N>& words, int& index) {
        for (size_t i = 0; i < N; ++i) {
            if (Literal(words[i])) {
                index = static_cast<int>(i);
                return true;
            }
        }
        return false;
    }

    void Spaces() {
        while (m_pos < m_text.size() && m_text[m_pos] == ' ') ++m_pos;
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

bool ClockTime(Scanner& in, UtcTime& t) {
    return in.Number(2, t.hour) && in.Literal(":") && in.Number(2, t.minute) && in.Literal(":") &&
           in.Number(2, t.second);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool ParseImfFixdate(Scanner in, UtcTime& t) {
    int ignored;
    if (!in.OneOf(kDays, ignored) || !in.Literal(", ") || !in.Number(2, t.day) || !in.Literal(" ") ||
        !in.OneOf(kMonths, t.month) || !in.Literal(" ") || !in.Number(4, t.year) || !in.Literal(" ") ||
        !ClockTime(in, t) || !in.Literal(" GMT")) {
        return false;
    }
    // OneOf counts from 0 while UtcTime counts months from 1: "Nov" is index 10 and becomes 11.
    ++t.month;
    return in.AtEnd();
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year of 70 or more is 19xx (RFC 6265's rule).
bool ParseRfc850(Scanner in, UtcTime& t) {
    int ignored;
    if (!in.OneOf(kLongDays, ignored) || !in.Literal(", ") || !in.Number(2, t.day) || !in.Literal("-") ||
        !in.OneOf(kMonths, t.month) || !in.Literal("-") || !in.Number(2, t.year) || !in.Literal(" ") ||
        !ClockTime(in, t) || !in.Literal(" GMT")) {
        return false;
    }
    ++t.month;
    // 94 becomes 1994 and 25 becomes 2025.
    t.year += t.year >= 70 ? 1900 : 2000;
    return in.AtEnd();
}

// "Sun Nov  6 08:49:37 1994"
bool ParseAsctime(Scanner in, UtcTime& t) {
    int ignored;
    if (!in.OneOf(kDays, ignored) || !in.Literal(" ") || !in.OneOf(kMonths, t.month) || !in.Literal(" "))
        return false;
    // A one-digit day is padded with a second space, which must be skipped before the number.
    in.Spaces();
    if (!in.Number(2, t.day, false) || !in.Literal(" ") || !ClockTime(in, t) || !in.Literal(" ") ||
        !in.Number(4, t.year)) {
        return false;
    }
    ++t.month;
    return in.AtEnd();
}

// "1994-11-06", "1994-11-06T08:49:37Z", "1994-11-06 08:49:37"
bool ParseIso(Scanner in, UtcTime& t) {
    if (!in.Number(4, t.year) || !in.Literal("-") || !in.Number(2, t.month) || !in.Literal("-") ||
        !in.Number(2, t.day)) {
        return false;
    }
    // A date alone is accepted; the clock fields then keep the values UtcTime starts with.
    if (in.AtEnd()) return true;
    if (!in.Literal("T") && !in.Literal(" ")) return false;
    if (!ClockTime(in, t)) return false;
    // The result is ignored because the "Z" is optional; the fields come out the same with or
    // without it.
    in.Literal("Z");
    return in.AtEnd();
}

std::chrono::sys_days CivilDays(const UtcTime& t) {
    using namespace std::chrono;
    return sys_days{year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)}};
}

bool Complete(UtcTime& t) {
    using namespace std::chrono;
    const year_month_day date{year{t.year}, month{static_cast<unsigned>(t.month)},
                              day{static_cast<unsigned>(t.day)}};
    // HTTP allows a leap second (60).
    if (!date.ok() || t.year < 1601 || t.hour > 23 || t.minute > 59 || t.second > 60) return false;
    // Derived from the date, so a wrong day name in the text has no effect on the result.
    t.weekday = static_cast<int>(weekday{CivilDays(t)}.c_encoding());
    return true;
}

}  // namespace

std::optional<UtcTime> ParseDate(std::string_view text) {
    for (auto parse : {ParseImfFixdate, ParseRfc850, ParseAsctime, ParseIso}) {
        // A fresh value for each parser, so fields filled by a failed attempt do not leak into the
        // next one.
        UtcTime t;
        if (parse(Scanner(text), t)) {
            // Text that fits a form but names an impossible date ends the search; later forms are
            // not tried.
            if (!Complete(t)) return std::nullopt;
            return t;
        }
    }
    return std::nullopt;
}

UtcTime UtcTimeFromUnixSeconds(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds moment{std::chrono::seconds{seconds}};
    // floor rounds towards the past, so the clock part is never negative even before 1970: -1
    // gives 1969-12-31 23:59:59, and 90061 gives 1970-01-02 01:01:01.
    const sys_days date = floor<days>(moment);
    const year_month_day ymd{date};
    const hh_mm_ss clock{moment - date};
    UtcTime t;
    t.year = static_cast<int>(ymd.year());
    t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    t.hour = static_cast<int>(clock.hours().count());
    t.minute = static_cast<int>(clock.minutes().count());
    t.second = static_cast<int>(clock.seconds().count());
    t.weekday = static_cast<int>(weekday{date}.c_encoding());
    return t;
}

std::optional<UtcTime> FileModificationTime(const std::filesystem::path& path) {
    std::error_code error;
    const auto stamp = std::filesystem::last_write_time(path, error);
    if (error) return std::nullopt;
    // The file clock may count from another epoch than the system clock, so the stamp is converted
    // before it is read as Unix time.
    const auto system = std::chrono::file_clock::to_sys(stamp);
    return UtcTimeFromUnixSeconds(
        std::chrono::floor<std::chrono::seconds>(system).time_since_epoch().count());
}

std::string FormatHttpDate(const UtcTime& t) {
    char text[40];
    // data() can serve as a C string here because the table entries view whole string literals.
    // Adding 11 modulo 12 turns month 1 into index 0 and month 12 into index 11.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.weekday % 7].data(), t.day,
                  kMonths[(t.month + 11) % 12].data(), t.year, t.hour, t.minute, t.second);
    return text;
}

}  // namespace zrget
