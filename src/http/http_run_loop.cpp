// CInternetHttp run loop and response: the loop that runs one step per state, the send, the
// status dispatch, redirects and 404 resends, and the one completion report of every run.
// http_run_loop.md draws the states and what leads from one to the next.
#include <algorithm>
#include <memory>
#include <new>

#include "scope_guard.h"
#include "http/internet_http.h"
#include "http/url_text.h"

namespace {
constexpr DWORD kStatusBufferChars = 80;
// How often a worker waiting for its predecessor's report looks for a stop.
constexpr DWORD kPredecessorPollMs = 20;
constexpr DWORD kLocationBufferChars = INTERNET_MAX_URL_LENGTH;
// The longest body of an unwanted answer that the worker reads out itself.
constexpr DWORD kReadOutLimit = 65536;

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
    const bool stopped = AwaitPredecessor();
    NotifyBegin();
    // Removed before it began: its one completion, with nothing to close.
    m_nextState = stopped ? HttpState::Complete : HttpState::OpenSession;
    DoLoop(stopped ? HttpStep::Stopped : HttpStep::Ok);
    return 0;
}

bool CInternetHttp::AwaitPredecessor() {
    std::shared_ptr<CTaskEnd> before = std::move(m_pPredecessor);
    if (!before) return false;
    bool stopped = false;
    while (!before->WaitEnded(kPredecessorPollMs)) {
        if (WaitForStop(0)) {
            // Removed meanwhile: the report still comes after the predecessor's, which is the
            // application's to end, so the wait goes on as a callback's (abandoned past the
            // bound, with nothing reported).
            stopped = true;
            CallApplication([before] { before->Wait(); });
            break;
        }
    }
    return stopped;
}

// A step that succeeds has set the state that follows; one that stops, fails or ends with a
// status leaves Complete, which reports the result and ends the loop.
void CInternetHttp::DoLoop(HttpStep result) {
    while (m_nextState != HttpState::Done) {
        const HttpState state = m_nextState;
        ZR_TRACE(m_dwTraceId, L"state ", TraceName(state));
        m_nextState = HttpState::Complete;
        result = DoStep(state, result);
    }
}

HttpStep CInternetHttp::DoStep(HttpState state, HttpStep last) {
    try {
        switch (state) {
            case HttpState::OpenSession: return DoOpenSession();
            case HttpState::Connect: return DoConnect();
            case HttpState::OpenRequest: return DoOpenRequest();
            case HttpState::Send: return DoSend();
            case HttpState::DispatchStatus: return DoDispatchStatus();
            case HttpState::ReceiveBody: return DoReceiveBody();
            case HttpState::Redirect: return DoRedirect();
            case HttpState::Resend: return DoResend();
            case HttpState::Complete: DoComplete(last); return last;
            case HttpState::Done: break;
        }
    } catch (const std::bad_alloc&) {
        // Out of memory in a step (a string or a buffer): the download fails, once. A report
        // that has claimed the completion is not made again.
        if (m_bCompleted.load()) m_nextState = HttpState::Done;
        return HttpStep::Failed;
    }
    m_nextState = HttpState::Done;
    return last;
}

HttpStep CInternetHttp::DoSend() {
    HINTERNET request = m_hRequest.load();
    HttpStep sent = AwaitCall([&] { return HttpSendRequestW(request, nullptr, 0, nullptr, 0) != FALSE; });
    ZR_TRACE_CALL(L"HttpSendRequestW", sent);
    if (sent != HttpStep::Ok) return sent;
    // The answer has come: its body, if any, is there to be read or read out.
    m_bBodyUnread = true;
    return Then(HttpState::DispatchStatus);
}

HttpStep CInternetHttp::DoDispatchStatus() {
    if (!ReadStatus()) return HttpStep::Failed;
    // An interim answer is never the last: a client that ends with one has no answer to give.
    if (m_dwStatus < 200) return HttpStep::Failed;
    // Answers that have no body.
    if (m_dwStatus == 204 || m_dwStatus == 304) m_bBodyUnread = false;
    if (m_dwStatus == 200 || m_dwStatus == 206) return Then(HttpState::ReceiveBody);
    const HttpStep readOut = ReadOutShortBody();
    if (readOut != HttpStep::Ok) return readOut;
    switch (m_dwStatus) {
        case 301:
        case 302:
        case 303:
        case 307:
        case 308: return ConsumeRedirect() ? Then(HttpState::Redirect) : HttpStep::Status;
        case 404: return ConsumeNotFoundRetry() ? Then(HttpState::Resend) : HttpStep::Status;
        default: return HttpStep::Status;
    }
}

// The body of an answer that ends the pass or the download, when it announces no more than
// kReadOutLimit bytes, is read out here (waiting as every read does, so a stop ends it): its
// request's close is then short and the connection stays usable for the next request, as when
// the client read it out in the close. Ok also when the body is left to the closer (no length,
// a longer one, a read that fails).
HttpStep CInternetHttp::ReadOutShortBody() {
    if (!m_bBodyUnread) return HttpStep::Ok;
    DWORD length = 0;
    DWORD size = sizeof(length);
    if (!HttpQueryInfoW(m_hRequest.load(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size,
                        nullptr) ||
        length > kReadOutLimit) {
        return HttpStep::Ok;
    }
    // Reads ask for no more than is left of the length: past it some clients wait for more.
    for (DWORD total = 0; total < length;) {
        const HttpStep read = ReadBlock(std::min<DWORD>(CReadBlock::kSize, length - total));
        if (read == HttpStep::Stopped) return read;
        if (read != HttpStep::Ok) return HttpStep::Ok;
        const DWORD n = m_ReadBuffers.dwBufferLength;
        if (n == 0) break;
        total += n;
    }
    m_bBodyUnread = false;
    return HttpStep::Ok;
}

// The answer's status into m_dwStatus; false when it cannot be read or is no HTTP status.
bool CInternetHttp::ReadStatus() {
    wchar_t statusText[kStatusBufferChars] = {};
    DWORD length = sizeof(statusText);
    if (!HttpQueryInfoW(m_hRequest.load(), HTTP_QUERY_STATUS_CODE, statusText, &length, nullptr)) return false;
    statusText[kStatusBufferChars - 1] = L'\0';
    m_dwStatus = static_cast<DWORD>(ParseStatusCode(statusText));
    ZR_TRACE(m_dwTraceId, L"status \"", statusText, L"\" read as ", m_dwStatus);
    return m_dwStatus != 0;
}

// The next pass connects to the Location, relative to the URL this answer came for; its
// Connect accepts only http.
HttpStep CInternetHttp::DoRedirect() {
    // On the heap, not the worker's stack, where its 8 KiB of pages would stay for good.
    std::unique_ptr<wchar_t[]> location(new wchar_t[kLocationBufferChars]);
    location[0] = L'\0';
    DWORD length = kLocationBufferChars * sizeof(wchar_t);
    if (!HttpQueryInfoW(m_hRequest.load(), HTTP_QUERY_LOCATION, location.get(), &length, nullptr)) {
        ZR_TRACE_RESULT(L"HttpQueryInfoW Location", false);
        return HttpStep::Failed;
    }
    location[kLocationBufferChars - 1] = L'\0';
    const std::wstring base = m_strRedirectUrl.empty() ? m_strUrl : m_strRedirectUrl;
    m_strRedirectUrl = ResolveUrlReference(base, LocationFromHeader(location.get()));
    ZR_TRACE(m_dwTraceId, L"redirect Location ", location.get(), L" resolved to ", m_strRedirectUrl);
    m_nextState = HttpState::OpenSession;
    CloseOnWorker(EndPass());
    return HttpStep::Ok;
}

// A resend keeps session and connection and replaces only the request, at once. A request whose
// answer has a body goes to the closer, and the rest of the pass after it.
HttpStep CInternetHttp::DoResend() {
    ZR_TRACE(m_dwTraceId, L"resend after 404, ", m_byNotFoundRetries, L" more left");
    if (!m_bBodyUnread) {
        CloseRequest();
        return Then(HttpState::OpenRequest);
    }
    // The pass's own end keeps an entry; out of memory here fails the download, pass whole.
    if (m_passSlot.size() < 2) m_passSlot.emplace_back();
    m_bBodyUnread = false;
    m_bPassHanded = true;
    m_nextState = HttpState::OpenRequest;
    CPassHandles old;
    old.request = m_hRequest.exchange(nullptr);
    if (!HandOver(old)) CloseOnWorker(old);
    return HttpStep::Ok;
}

// Every run ends here, once, after its pass is closed or handed to the closer: a handle whose
// body is unread may be closed only after the rest of the body has been read out, which no
// report waits for. What the closer refused is closed after the report, here; also by a worker
// abandoned in OnComplete, on its way out (the copy is this frame's, nothing of the task).
void CInternetHttp::DoComplete(HttpStep result) {
    m_nextState = HttpState::Done;
    CPassHandles refused = EndPass();
    zrbase::CScopeGuard closeOnUnwind([&refused] { ClosePassHandles(refused); });
    NotifyComplete(result);
    closeOnUnwind.release();
    CloseOnWorker(refused);
}

// A redirect with the budget spent ends the download as "not found".
bool CInternetHttp::ConsumeRedirect() {
    if (m_byRedirectsLeft == 0) {
        ZR_TRACE(m_dwTraceId, L"redirect with no redirect left: ends as 404");
        m_dwStatus = 404;
        return false;
    }
    --m_byRedirectsLeft;
    return true;
}

bool CInternetHttp::ConsumeNotFoundRetry() {
    if (m_byNotFoundRetries == 0) return false;
    --m_byNotFoundRetries;
    return true;
}
