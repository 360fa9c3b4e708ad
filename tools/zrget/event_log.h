// The verbose log (-v): every report of the library, and zrget's own retries and stops, one
// line each on standard error with the milliseconds since zrget started.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zrget {

// "[   1.234] name: what".
std::string FormatEventLine(std::int64_t ms, const std::string& name, const std::string& what);

// "complete 0 HTTP_RESULT_OK (the body was received completely)", "complete 404 (HTTP status
// 404, Not Found)".
std::string DescribeCompletion(std::uint32_t result);

// "progress 131072 of 300000 (+131072)".
std::string DescribeProgress(std::uint32_t received, std::uint32_t total, std::uint32_t previous);

class EventLog {
public:
    EventLog(std::FILE* out, std::chrono::steady_clock::time_point start) : m_out(out), m_start(start) {}

    // Safe from any thread: each line goes out in one write.
    void Write(const std::string& name, const std::string& what) const;

private:
    std::FILE* m_out;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace zrget
