// The library's bounded formatter and the two request headers made with it. FormatString gives
// the text within its bound (see Expect); the If-Modified-Since line for any SYSTEMTIME
// (invalid fields included) is either refused or exactly the HTTP date of its fields; the Range
// line names the asked bytes. The headers go to the internet-client double, which records them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <algorithm>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "helper/format_string.h"
#include "http/internet_http.h"
#include "inet_double.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

constexpr std::size_t kLimit = 1024;  // FormatString's most characters, terminator excluded

// The formatter's documented result: a text of up to 1023 characters whole, one of exactly 1024
// empty, a longer one cut to its first 1024 (the bounded formatter reports -1 for it).
std::wstring Expect(const std::wstring& full) {
    if (full.size() < kLimit) return full;
    if (full.size() == kLimit) return std::wstring();
    return full.substr(0, kLimit);
}

std::wstring Printf(const wchar_t* format, ...) {
    std::wstring out(4096, L'\0');
    va_list args;
    va_start(args, format);
    int n = std::vswprintf(out.data(), out.size(), format, args);
    va_end(args);
    Check(n >= 0, "reference formatting");
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Characters without NUL (the formatter stops at one, as C strings do), any value otherwise.
std::wstring Text(FuzzedDataProvider& in, std::size_t most) {
    std::wstring out;
    std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, most);
    for (std::size_t i = 0; i < n && in.remaining_bytes() > 0; ++i) {
        wchar_t c = static_cast<wchar_t>(in.ConsumeIntegralInRange<std::uint32_t>(1, 0x10FFFF));
        out.push_back(c);
    }
    return out;
}

// A fresh request on the double; its recorded headers are what the library added.
struct RequestOnDouble {
    RequestOnDouble() {
        inetdouble::Reset({});
        session = InternetOpenW(L"fuzz", 0, nullptr, nullptr, 0);
        connect = InternetConnectW(session, L"127.0.0.1", 80, nullptr, nullptr, 3, 0, 1);
        request = HttpOpenRequestW(connect, L"GET", L"/", nullptr, nullptr, nullptr, 0, 1);
        Check(request != nullptr, "double request");
    }
    ~RequestOnDouble() {
        InternetCloseHandle(request);
        InternetCloseHandle(connect);
        InternetCloseHandle(session);
    }
    std::vector<std::wstring> Headers() const {
        std::vector<std::wstring> out;
        const std::vector<inetdouble::RequestInfo> requests = inetdouble::Requests();
        for (const auto& h : requests.back().headers) out.push_back(h.text.substr(0, h.length));
        return out;
    }
    HINTERNET session, connect, request;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);

    const std::wstring a = Text(in, 1400), b = Text(in, 700);
    const unsigned n = in.ConsumeIntegral<unsigned>();
    Check(FormatString(L"%s", a.c_str()) == Expect(a), "FormatString %s");
    Check(FormatString(L"%s%s", a.c_str(), b.c_str()) == Expect(a + b), "FormatString %s%s");
    Check(FormatString(L"%s: %u", b.c_str(), n) == Expect(Printf(L"%ls: %u", b.c_str(), n)), "FormatString %s: %u");
    Check(FormatString(L"%u", n) == Printf(L"%u", n), "FormatString %u");

    SYSTEMTIME st = {};
    st.wYear = in.ConsumeIntegral<WORD>();
    st.wMonth = in.ConsumeIntegral<WORD>();
    st.wDayOfWeek = in.ConsumeIntegral<WORD>();
    st.wDay = in.ConsumeIntegral<WORD>();
    st.wHour = in.ConsumeIntegral<WORD>();
    st.wMinute = in.ConsumeIntegral<WORD>();
    st.wSecond = in.ConsumeIntegral<WORD>();
    st.wMilliseconds = in.ConsumeIntegral<WORD>();
    const DWORD start = in.ConsumeIntegral<DWORD>();
    const DWORD length = in.ConsumeIntegral<DWORD>();

    RequestOnDouble r;
    static const wchar_t* const days[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
    static const wchar_t* const months[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                            L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    const bool named = st.wDayOfWeek <= 6 && st.wMonth >= 1 && st.wMonth <= 12;
    const bool added = AddIfModifiedSinceHeader(r.request, &st);
    Check(added == named, "If-Modified-Since refused exactly when a name is missing");
    if (added) {
        std::wstring want = Printf(L"If-Modified-Since: %ls, %02u %ls %u %02u:%02u:%02u GMT", days[st.wDayOfWeek],
                                   unsigned(st.wDay), months[st.wMonth - 1], unsigned(st.wYear), unsigned(st.wHour),
                                   unsigned(st.wMinute), unsigned(st.wSecond));
        Check(r.Headers().size() == 1 && r.Headers()[0] == want, "If-Modified-Since text");
    }

    const bool ranged = AddRangeHeader(r.request, start, length);
    Check(ranged == (start != 0 || length != 0), "Range added exactly when one is asked");
    if (ranged) {
        // The last byte is clamped to the last 32-bit offset, never wrapped below the start.
        std::wstring want = Printf(L"Range: bytes=%u-", unsigned(start));
        const std::uint64_t last = std::min<std::uint64_t>(std::uint64_t(start) + length - 1, 0xFFFFFFFFu);
        if (length != 0) want += Printf(L"%u", unsigned(last));
        Check(r.Headers().back() == want, "Range text");
    }
    return 0;
}
