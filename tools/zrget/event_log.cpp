/*
 * Turns library reports into text and writes them as time-stamped lines. The Describe functions
 * build the message part, FormatEventLine adds stamp and name, and Write supplies the elapsed time
 * and flushes each line.
 */
#include "event_log.h"

#include <cinttypes>

#include "job.h"

namespace zrget {

std::string FormatEventLine(std::int64_t ms, const std::string& name, const std::string& what) {
    char stamp[32];
    // 1234 ms splits into 1 and 234 and prints as "[   1.234] "; the width of 4 keeps lines
    // aligned up to 9999 seconds.
    std::snprintf(stamp, sizeof stamp, "[%4" PRId64 ".%03d] ", ms / 1000, static_cast<int>(ms % 1000));
    return stamp + name + ": " + what + "\n";
}

std::string DescribeCompletion(std::uint32_t result) {
    static const char* const kMeanings[] = {"the body was received completely", "the server answered 304",
                                            "stopped before it finished", "network, protocol or file failure"};
    std::string text = "complete " + std::to_string(result) + " ";
    // Values below 4 are the library's own results and index kMeanings, so this bound must match
    // the table's length; larger values are printed as HTTP statuses.
    if (result < 4) return text + ResultName(result) + " (" + kMeanings[result] + ")";
    text += "(HTTP status " + std::to_string(result);
    if (const char* reason = StatusReason(result); *reason != '\0') text += std::string(", ") + reason;
    return text + ")";
}

std::string DescribeProgress(std::uint32_t received, std::uint32_t total, std::uint32_t previous) {
    return "progress " + std::to_string(received) + " of " + std::to_string(total) + " (+" +
           std::to_string(static_cast<std::uint32_t>(received - previous)) + ")";
}

void EventLog::Write(const std::string& name, const std::string& what) const {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count();
    std::fputs(FormatEventLine(ms, name, what).c_str(), m_out);
    std::fflush(m_out);
}

}  // namespace zrget
