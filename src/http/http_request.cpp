// CInternetHttp request: the GET of the current pass with its connect and receive time-outs and
// the optional Range and If-Modified-Since headers.
#include <algorithm>
#include <cstdint>

#include "helper/format_string.h"
#include "http/internet_http.h"

namespace {
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_AUTO_REDIRECT |
                                INTERNET_FLAG_NO_UI | INTERNET_FLAG_PRAGMA_NOCACHE;
constexpr DWORD kConnectTimeout = 15000;
// A send or read that sees no byte for this long fails. Set on every build: the system client's
// own default waits without end.
constexpr DWORD kReceiveTimeout = 30000;

const wchar_t* const kDayNames[7] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
const wchar_t* const kMonthNames[12] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                        L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};

bool AddHeaderLine(HINTERNET request, const std::wstring& line) {
    if (line.empty()) return false;
    return HttpAddRequestHeadersW(request, line.c_str(), static_cast<DWORD>(line.size()), HTTP_ADDREQ_FLAG_ADD) !=
           FALSE;
}
}  // namespace

// The request fails unless the last one was closed; a resend comes here with the same headers.
HttpStep CInternetHttp::DoOpenRequest() {
    if (m_hRequest.load() != nullptr) return HttpStep::Failed;
    if (m_strObjectPath.empty()) return HttpStep::Failed;
    HttpStep opened = AwaitCall([&] {
        LPCWSTR acceptTypes[] = {L"*/*", nullptr};
        HINTERNET request = HttpOpenRequestW(m_hConnect.load(), L"GET", m_strObjectPath.c_str(), L"HTTP/1.1",
                                             nullptr, acceptTypes, kRequestFlags, reinterpret_cast<DWORD_PTR>(this));
        if (request != nullptr) m_hRequest.store(request);
        return request != nullptr;
    }, &m_bCreateOutstanding);
    ZR_TRACE_CALL(L"HttpOpenRequestW", opened);
    if (opened != HttpStep::Ok) return opened;
    // A pended open is recorded only by its handle-created notification.
    HINTERNET request = m_hRequest.load();
    if (request == nullptr) return HttpStep::Failed;
    if (!PrepareRequest(request)) return HttpStep::Failed;
    return Then(HttpState::Send);
}

bool CInternetHttp::PrepareRequest(HINTERNET request) {
    DWORD timeout = kConnectTimeout;
    InternetSetOptionW(request, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof(timeout));
    DWORD receive = kReceiveTimeout;
    InternetSetOptionW(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof(receive));
    if ((m_dwRangeStart != 0 || m_dwRangeLength != 0) && !AddRangeHeader(request, m_dwRangeStart, m_dwRangeLength)) {
        ZR_TRACE_RESULT(L"HttpAddRequestHeadersW Range", false);
        return false;
    }
    return m_stIfModifiedSince.wYear == 0 || AddIfModifiedSinceHeader(request, &m_stIfModifiedSince);
}

bool AddRangeHeader(HINTERNET request, DWORD start, DWORD length) {
    if (request == nullptr || (start == 0 && length == 0)) return false;
    std::wstring text = FormatString(L"Range: bytes=%u-", static_cast<unsigned>(start));
    if (length != 0) {
        // The last byte position is bounded by the 32-bit offsets, never wrapped below the start.
        const std::uint64_t last = std::min<std::uint64_t>(std::uint64_t{start} + length - 1, 0xFFFFFFFFu);
        text += FormatString(L"%u", static_cast<unsigned>(last));
    }
    return AddHeaderLine(request, text);
}

// A day of the week above 6 or a month outside 1..12 has no name: such a date fails the step.
bool AddIfModifiedSinceHeader(HINTERNET request, const SYSTEMTIME* time) {
    if (request == nullptr || time == nullptr) return false;
    if (time->wDayOfWeek > 6 || time->wMonth < 1 || time->wMonth > 12) return false;
    std::wstring text = FormatString(L"If-Modified-Since: %s, %02u %s %u %02u:%02u:%02u GMT",
                                     kDayNames[time->wDayOfWeek], static_cast<unsigned>(time->wDay),
                                     kMonthNames[time->wMonth - 1], static_cast<unsigned>(time->wYear),
                                     static_cast<unsigned>(time->wHour), static_cast<unsigned>(time->wMinute),
                                     static_cast<unsigned>(time->wSecond));
    return AddHeaderLine(request, text);
}
