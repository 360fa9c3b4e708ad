// CInternetHttp run loop and response: passes through redirects and 404 resends, the status
// dispatch, and the one completion report of every run.
#include <new>

#include "http/internet_http.h"
#include "http/url_text.h"

namespace {
constexpr DWORD kStatusBufferChars = 80;
constexpr DWORD kLocationBufferChars = INTERNET_MAX_URL_LENGTH;

// A status code is a number of 100 to 999, optionally surrounded by white space; anything else
// (which _wtoi would read as some other number) gives 0.
int ParseStatusCode(const wchar_t* text) {
    const wchar_t* p = text;
    while (*p == L' ' || *p == L'\t') ++p;
    const wchar_t* digits = p;
    while (*p >= L'0' && *p <= L'9') ++p;
    if (p == digits || p - digits > 3) return 0;
    for (const wchar_t* rest = p; *rest != L'\0'; ++rest) {
        if (*rest != L' ' && *rest != L'\t') return 0;
    }
    int status = _wtoi(digits);
    return status >= 100 && status <= 999 ? status : 0;
}
}  // namespace

DWORD CInternetHttp::Run() {
    CRunningTaskMark mark(m_pEnd);
    NotifyBegin();
    DWORD result = HTTP_STEP_FAILED;
    try {
        for (;;) {
            result = OpenSession();
            if (result != HTTP_STEP_OK) {
                NotifyComplete(result);
                CloseHandles();
                return 0;
            }
            result = SendRequest();
            while (result == HTTP_STEP_RETRY) {
                // A resend keeps session and connection and replaces only the request.
                CloseRequest();
                result = OpenRequest();
                if (result != HTTP_STEP_OK) break;
                result = SendRequest();
            }
            CloseHandles();
            if (result != HTTP_STEP_REDIRECT) break;
        }
    } catch (const std::bad_alloc&) {
        // Out of memory in a step (a string or a buffer): the download fails, once.
        CloseHandles();
        result = m_bCompleted ? HTTP_STEP_REPORTED : HTTP_STEP_FAILED;
    }
    if (result != HTTP_STEP_REPORTED) NotifyComplete(result);
    return 0;
}

DWORD CInternetHttp::SendRequest() {
    if (m_hCompleteEvent) ResetEvent(m_hCompleteEvent.get());
    m_dwAsyncError.store(0);
    if (!HttpSendRequestW(m_hRequest.load(), nullptr, 0, nullptr, 0)) {
        if (GetLastError() != ERROR_IO_PENDING) return HTTP_STEP_FAILED;
        DWORD waited = WaitForCompletion();
        if (waited != HTTP_STEP_OK) return waited;
        if (m_dwAsyncError.load() != 0) return HTTP_STEP_FAILED;
    }

    wchar_t statusText[kStatusBufferChars] = {};
    DWORD length = sizeof(statusText);
    if (!HttpQueryInfoW(m_hRequest.load(), HTTP_QUERY_STATUS_CODE, statusText, &length, nullptr)) {
        return HTTP_STEP_FAILED;
    }
    statusText[kStatusBufferChars - 1] = L'\0';
    int status = ParseStatusCode(statusText);
    if (status == 0) return HTTP_STEP_FAILED;

    switch (status) {
        case 200:
        case 206:
            return ReceiveBody(m_dwRangeStart, static_cast<DWORD>(status));
        case 301:
        case 302:
        case 303:
        case 307:
        case 308:
            if (m_byRedirectsLeft > 0) {
                --m_byRedirectsLeft;
                return QueryRedirect();
            }
            // A spent redirect budget reads as "not found".
            NotifyStatus(404);
            return HTTP_STEP_REPORTED;
        case 404:
            if (ConsumeNotFoundRetry()) return HTTP_STEP_RETRY;
            NotifyStatus(404);
            return HTTP_STEP_REPORTED;
        default:
            NotifyStatus(static_cast<DWORD>(status));
            return HTTP_STEP_REPORTED;
    }
}

DWORD CInternetHttp::QueryRedirect() {
    wchar_t location[kLocationBufferChars] = {};
    DWORD length = sizeof(location);
    if (!HttpQueryInfoW(m_hRequest.load(), HTTP_QUERY_LOCATION, location, &length, nullptr)) return HTTP_STEP_FAILED;
    location[kLocationBufferChars - 1] = L'\0';
    // Relative to the URL this answer came for; the next pass's OpenSession accepts only http.
    const std::wstring base = m_strRedirectUrl.empty() ? m_strUrl : m_strRedirectUrl;
    m_strRedirectUrl = ResolveUrlReference(base, location);
    return HTTP_STEP_REDIRECT;
}

bool CInternetHttp::ConsumeNotFoundRetry() {
    if (m_byNotFoundRetries == 0) return false;
    --m_byNotFoundRetries;
    return true;
}
