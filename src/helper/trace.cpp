#include "helper/trace.h"

#include <chrono>
#include <cwchar>
#include <memory>
#include <new>

#include "helper/crit_sec_lock.h"
#include "zr_text.h"

namespace ZRTrace {

std::atomic<bool> g_bOn{false};

namespace {

const wchar_t kVariable[] = L"ZRINTERNET_TRACE";
// A longer value is taken for no file name.
constexpr DWORD kMaxPathChars = 32768;

// Where the lines go, opened once by the first start. Never destroyed: a worker (or the
// process's closer) may still trace while the module's statics are torn down at exit, so the
// sink, its lock and its file outlive them all; the system closes the file with the process.
class CSink {
public:
    CSink(HANDLE file, bool toStderr) : m_hFile(file), m_bStderr(toStderr) {}
    CSink(const CSink&) = delete;
    CSink& operator=(const CSink&) = delete;

    std::int64_t Clock() const noexcept {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_start)
            .count();
    }
    DWORD NextId() noexcept { return m_nextId.fetch_add(1, std::memory_order_relaxed); }

    // One write per line, under the lock: lines of different threads never mix. A failed write
    // is not retried; the next line tries again.
    void Write(const std::string& text) noexcept {
        CCritSecLock lock(&m_lock);
        if (m_bStderr) {
            ZRWriteStandardError(text.data(), text.size());
            return;
        }
        DWORD written = 0;
        WriteFile(m_hFile, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }

private:
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    CCriticalSection m_lock;
    HANDLE m_hFile;
    const bool m_bStderr;
    std::atomic<DWORD> m_nextId{1};
};

// Written once, before g_bOn is set (release), read after it is seen (acquire in Sink()).
CSink* g_pSink = nullptr;
thread_local DWORD t_dwStarting = 0;

CSink* Sink() noexcept { return g_bOn.load(std::memory_order_acquire) ? g_pSink : nullptr; }

// The variable's value, or empty when it is unset, empty or unreadable.
std::wstring ReadVariable() {
    const DWORD needed = GetEnvironmentVariableW(kVariable, nullptr, 0);
    if (needed == 0 || needed > kMaxPathChars) return std::wstring();
    std::unique_ptr<wchar_t[]> value(new wchar_t[needed]);
    const DWORD length = GetEnvironmentVariableW(kVariable, value.get(), needed);
    if (length == 0 || length >= needed) return std::wstring();
    return std::wstring(value.get(), length);
}

// Appends to the file (also from several processes at once); "stderr" is the standard error
// stream. Null when there is nothing to open or it cannot be opened.
CSink* OpenSink() noexcept {
    const DWORD lastError = GetLastError();
    CSink* sink = nullptr;
    try {
        const std::wstring target = ReadVariable();
        if (target == L"stderr") {
            sink = new CSink(nullptr, true);
        } else if (!target.empty()) {
            HANDLE file = CreateFileW(target.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                sink = new (std::nothrow) CSink(file, false);
                if (sink == nullptr) CloseHandle(file);
            }
        }
    } catch (...) {
        sink = nullptr;
    }
    SetLastError(lastError);
    return sink;
}

void AppendFixed(std::string& text, unsigned long long value, int digits) {
    char buffer[24];
    int n = 0;
    do {
        buffer[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 || n < digits);
    while (n > 0) text.push_back(buffer[--n]);
}

// "<ms>.<us>", the microseconds in three digits.
void AppendMs(std::string& text, std::int64_t us) {
    if (us < 0) us = 0;
    const auto value = static_cast<unsigned long long>(us);
    AppendFixed(text, value / 1000, 1);
    text.push_back('.');
    AppendFixed(text, value % 1000, 3);
}

// "YYYY-MM-DD hh:mm:ss" into `out` (20 characters with the terminator), as the date was given.
void FormatDate(wchar_t (&out)[20], const SYSTEMTIME& t) {
    const unsigned fields[6] = {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
    const wchar_t after[6] = {L'-', L'-', L' ', L':', L':', L'\0'};
    wchar_t* at = out;
    for (int i = 0; i < 6; ++i) {
        const int digits = i == 0 ? 4 : 2;
        for (int d = digits - 1; d >= 0; --d) {
            unsigned v = fields[i];
            for (int k = 0; k < d; ++k) v /= 10;
            *at++ = static_cast<wchar_t>(L'0' + v % 10);
        }
        *at++ = after[i];
    }
}

const wchar_t* OrDash(const wchar_t* text) { return text != nullptr ? text : L"-"; }

}  // namespace

DWORD Start(const wchar_t* kind, const wchar_t* url, const wchar_t* savePath, DWORD rangeStart, DWORD rangeLength,
            const SYSTEMTIME* ifModifiedSince) noexcept {
    // The first start decides, once, also when starts race (the host serialises them anyway).
    static const bool opened = [] {
        g_pSink = OpenSink();
        if (g_pSink != nullptr) g_bOn.store(true, std::memory_order_release);
        return g_pSink != nullptr;
    }();
    (void)opened;
    CSink* sink = Sink();
    t_dwStarting = sink != nullptr ? sink->NextId() : 0;
    if (sink == nullptr) return 0;
    CLine line(t_dwStarting);
    line << L"start " << kind << L" url " << OrDash(url) << L" save " << OrDash(savePath) << L" range "
         << rangeStart << L"+" << rangeLength << L" if-modified-since ";
    wchar_t date[20] = L"-";
    if (ifModifiedSince != nullptr && ifModifiedSince->wYear != 0) FormatDate(date, *ifModifiedSince);
    line << date;
    line.Write();
    return t_dwStarting;
}

DWORD Starting() noexcept { return t_dwStarting; }

std::int64_t Clock() noexcept {
    CSink* sink = Sink();
    return sink != nullptr ? sink->Clock() : 0;
}

CLine::CLine(DWORD id) noexcept : m_dwLastError(GetLastError()) {
    CSink* sink = Sink();
    if (sink == nullptr) {
        m_bFailed = true;
        return;
    }
    try {
        m_text.reserve(160);
        AppendMs(m_text, sink->Clock());
        m_text += " t";
        AppendFixed(m_text, GetCurrentThreadId(), 1);
        m_text += " #";
        AppendFixed(m_text, id, 1);
        m_text.push_back(' ');
    } catch (...) {
        m_bFailed = true;
    }
}

void CLine::Append(const char* text, std::size_t length) noexcept {
    if (m_bFailed) return;
    try {
        m_text.append(text, length);
    } catch (...) {
        m_bFailed = true;
    }
}

CLine& CLine::operator<<(const wchar_t* text) noexcept {
    if (m_bFailed) return *this;
    try {
        // Control characters (a line end in a header value) would break the line: escaped.
        for (const wchar_t* p = text != nullptr ? text : L"-"; *p != L'\0'; ++p) {
            if (static_cast<std::uint32_t>(*p) < 0x20 || *p == 0x7F) {
                static const char kHex[] = "0123456789abcdef";
                const char escaped[4] = {'\\', 'x', kHex[(*p >> 4) & 0xF], kHex[*p & 0xF]};
                m_text.append(escaped, 4);
            } else if (static_cast<std::uint32_t>(*p) < 0x80) {
                m_text.push_back(static_cast<char>(*p));
            } else {
                const wchar_t* run = p;
                while (p[1] != L'\0' && static_cast<std::uint32_t>(p[1]) >= 0x80) ++p;
                m_text += zrtext::ToUtf8(std::wstring_view(run, static_cast<std::size_t>(p - run + 1)));
            }
        }
    } catch (...) {
        m_bFailed = true;
    }
    return *this;
}

CLine& CLine::operator<<(CElapsed elapsed) noexcept {
    if (m_bFailed) return *this;
    try {
        AppendMs(m_text, elapsed.us);
    } catch (...) {
        m_bFailed = true;
    }
    return *this;
}

CLine& CLine::Signed(long long value) noexcept {
    if (value < 0) {
        Append("-", 1);
        return Unsigned(0ull - static_cast<unsigned long long>(value));
    }
    return Unsigned(static_cast<unsigned long long>(value));
}

CLine& CLine::Unsigned(unsigned long long value) noexcept {
    if (m_bFailed) return *this;
    try {
        AppendFixed(m_text, value, 1);
    } catch (...) {
        m_bFailed = true;
    }
    return *this;
}

void CLine::Write() noexcept {
    CSink* sink = Sink();
    if (!m_bFailed && sink != nullptr) {
        try {
            m_text.push_back('\n');
            sink->Write(m_text);
        } catch (...) {
        }
    }
    SetLastError(m_dwLastError);
}

}  // namespace ZRTrace
