// ZRTrace: the opt-in diagnostic trace of the downloads (design note: trace.md beside this file).
//
// When the environment variable ZRINTERNET_TRACE names a file (or "stderr") at the first start,
// every event site writes one whole line: milliseconds since that start (microseconds after the
// dot), thread id, download id, the event. Off, an event site costs one relaxed load of a flag.
// Nothing here throws or changes the caller's last error; a line that cannot be made or
// written is dropped, and no download notices.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>

#include "zr_platform.h"

namespace ZRTrace {

// Set once, by the first start, when the trace's sink could be opened; never cleared.
extern std::atomic<bool> g_bOn;
inline bool On() noexcept { return g_bOn.load(std::memory_order_relaxed); }

// The start of a download: the first one reads the environment. Writes the start line and
// returns the download's id (1, 2, ...), or 0 while the trace is off. `kind` is "notify" or
// "window"; null pointers are shown as "-".
DWORD Start(const wchar_t* kind, const wchar_t* url, const wchar_t* savePath, DWORD rangeStart, DWORD rangeLength,
            const SYSTEMTIME* ifModifiedSince) noexcept;
// The id of the download whose start runs on this thread (0 outside a start), for the helpers
// that a start calls without a task at hand.
DWORD Starting() noexcept;

// Microseconds of the trace's clock; 0 while off. A duration: Elapsed(since).
std::int64_t Clock() noexcept;
inline std::int64_t Now() noexcept { return On() ? Clock() : 0; }
struct CElapsed {
    std::int64_t us;
};
inline CElapsed Elapsed(std::int64_t since) noexcept { return CElapsed{Clock() - since}; }

// One line being made; written by Write, as a whole, under the sink's lock.
class CLine {
public:
    explicit CLine(DWORD id) noexcept;
    CLine(const CLine&) = delete;
    CLine& operator=(const CLine&) = delete;

    CLine& operator<<(const wchar_t* text) noexcept;
    CLine& operator<<(const std::wstring& text) noexcept { return *this << text.c_str(); }
    CLine& operator<<(CElapsed elapsed) noexcept;
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, wchar_t> &&
                                            !std::is_same_v<T, char> && !std::is_same_v<T, bool>,
                                        int> = 0>
    CLine& operator<<(T value) noexcept {
        if constexpr (std::is_signed_v<T>) {
            return Signed(static_cast<long long>(value));
        } else {
            return Unsigned(static_cast<unsigned long long>(value));
        }
    }
    // Appends the line's end and writes it; restores the last error met at construction.
    void Write() noexcept;

private:
    CLine& Signed(long long value) noexcept;
    CLine& Unsigned(unsigned long long value) noexcept;
    void Append(const char* text, std::size_t length) noexcept;

    std::string m_text;
    bool m_bFailed = false;
    DWORD m_dwLastError;
};

template <class... Parts>
void Line(DWORD id, const Parts&... parts) noexcept {
    CLine line(id);
    (line << ... << parts);
    line.Write();
}

}  // namespace ZRTrace

// An event site: one check of the flag while the trace is off.
#define ZR_TRACE(id, ...)                                            \
    do {                                                             \
        if (ZRTrace::On()) ZRTrace::Line((id), __VA_ARGS__);         \
    } while (false)

// Something an event site needs later (a note of the worker), done only while tracing.
#define ZR_TRACE_NOTE(statement)            \
    do {                                    \
        if (ZRTrace::On()) { statement; }   \
    } while (false)
