// CInternetHttp session and connection: the asynchronous session with the status callback, URL
// canonicalisation and cracking, and the connection.
#include <algorithm>
#include <memory>

#include "helper/crit_sec_lock.h"
#include "http/internet_http.h"
#include "http/url_text.h"

namespace {
const wchar_t kUserAgent[] = L"Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)";
constexpr DWORD kSessionFlags = INTERNET_FLAG_ASYNC | INTERNET_FLAG_NO_CACHE_WRITE;
constexpr DWORD kUrlBufferLength = INTERNET_MAX_URL_LENGTH;
constexpr DWORD kHostBufferLength = INTERNET_MAX_HOST_NAME_LENGTH;
// Room beyond the URL's own length for what canonicalisation adds (the "/" of an empty path).
constexpr std::size_t kCanonicalSlack = 8;
}  // namespace

HttpStep CInternetHttp::DoOpenSession() {
    if (!m_hCompleteEvent && !MakeCompleteEvent()) return HttpStep::Failed;
    // The entry the pass's end hands its handles over in (the last pass's went with them).
    if (m_passSlot.empty()) m_passSlot.emplace_back();
    // A handle of the last pass whose creation was reported after that pass closed its handles;
    // closed before a new session can take its value.
    CloseRequest();
    CloseConnect();
    m_hSession.store(InternetOpenW(kUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, kSessionFlags));
    HINTERNET session = m_hSession.load();
    ZR_TRACE_RESULT(L"InternetOpenW", session != nullptr);
    if (session == nullptr) return HttpStep::Failed;
    static const bool kept = [] {
        if (!ZRKeepModuleForStatusCallbacks(reinterpret_cast<const void*>(&CInternetHttp::StatusCallback))) return false;
        KeepCallbackStatics();
        return true;
    }();
    (void)kept;
    if (InternetSetStatusCallbackW(session, &CInternetHttp::StatusCallback) == INTERNET_INVALID_STATUS_CALLBACK) {
        ZR_TRACE_RESULT(L"InternetSetStatusCallbackW", false);
        return HttpStep::Failed;
    }
    return Then(HttpState::Connect);
}

// The completion event is the worker's to make, before its first call that can pend: so a start
// makes one kernel object less on its way, and a task that cannot have it fails its download.
bool CInternetHttp::MakeCompleteEvent() {
    ZRHelper::CUniqueEvent event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!event) return false;
    // The status callback reads it under the registry's lock: a late notification of an earlier
    // task's handle may name this task's address at any time.
    CCritSecLock lock(&g_liveTasksLock);
    m_hCompleteEvent = std::move(event);
    return true;
}

HttpStep CInternetHttp::DoConnect() {
    const std::wstring& url = m_strRedirectUrl.empty() ? m_strUrl : m_strRedirectUrl;
    INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
    std::wstring host;
    INTERNET_PORT port = 0;
    ZR_TRACE(m_dwTraceId, L"url ", url);
    if (!CrackHttpUrl(url.c_str(), scheme, host, m_strObjectPath, port)) return HttpStep::Failed;
    ZR_TRACE(m_dwTraceId, L"scheme ", static_cast<int>(scheme), L" host ", host, L" port ", port, L" target ", m_strObjectPath);
    // Plain HTTP only; an https URL or redirect ends here.
    if (scheme != INTERNET_SCHEME_HTTP) return HttpStep::Failed;

    HttpStep connected = AwaitCall([&] {
        HINTERNET connect = InternetConnectW(m_hSession.load(), host.c_str(), port, nullptr, nullptr,
                                             INTERNET_SERVICE_HTTP, 0, reinterpret_cast<DWORD_PTR>(this));
        if (connect != nullptr) m_hConnect.store(connect);
        return connect != nullptr;
    }, &m_bCreateOutstanding);
    ZR_TRACE_CALL(L"InternetConnectW", connected);
    if (connected != HttpStep::Ok) return connected;
    // A pended connect is recorded only by its handle-created notification.
    if (m_hConnect.load() == nullptr) return HttpStep::Failed;
    return Then(HttpState::OpenRequest);
}

// The buffers are sized to this URL, within the client's limits, and live on the heap: at the
// limits on the worker's stack they took 18 KiB of pages (wchar_t is 4 bytes on POSIX) that stay
// with the thread for its whole life. A component that fits the limit fits its buffer: none is
// longer than the canonical URL.
bool CrackHttpUrl(const wchar_t* url, INTERNET_SCHEME& scheme, std::wstring& host, std::wstring& objectPath,
                  INTERNET_PORT& port) {
    if (url == nullptr) return false;
    DWORD length = static_cast<DWORD>(std::min<std::size_t>(kUrlBufferLength, wcslen(url) + kCanonicalSlack));
    std::unique_ptr<wchar_t[]> canonical(new wchar_t[length]);
    if (!InternetCanonicalizeUrlW(url, canonical.get(), &length, ICU_NO_ENCODE)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || length == 0) return false;
        canonical.reset(new wchar_t[length]);
        if (!InternetCanonicalizeUrlW(url, canonical.get(), &length, ICU_NO_ENCODE)) return false;
    }

    const DWORD canonicalLength = static_cast<DWORD>(wcslen(canonical.get()));
    const DWORD hostLength = std::min(kHostBufferLength, canonicalLength + 1);
    const DWORD pathLength = std::min(kUrlBufferLength, canonicalLength + 1);
    std::unique_ptr<wchar_t[]> parts(new wchar_t[hostLength + 1 + pathLength + 1]);
    wchar_t* hostBuffer = parts.get();
    wchar_t* pathBuffer = hostBuffer + hostLength + 1;
    hostBuffer[0] = L'\0';
    pathBuffer[0] = L'\0';
    URL_COMPONENTSW components = {};
    components.dwStructSize = sizeof(components);
    components.lpszHostName = hostBuffer;
    components.dwHostNameLength = hostLength;
    components.lpszUrlPath = pathBuffer;
    components.dwUrlPathLength = pathLength;
    if (!InternetCrackUrlW(canonical.get(), canonicalLength, 0, &components)) return false;

    scheme = components.nScheme;
    host = hostBuffer;
    // The same bytes go on the wire on every build: no fragment, non-ASCII as UTF-8 escapes.
    objectPath = RequestTargetOf(pathBuffer);
    port = components.nPort;
    return true;
}
