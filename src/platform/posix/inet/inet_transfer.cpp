// The I/O-thread half of a request: its transition function, the curl easy handle, libcurl's
// header, write and prerequest callbacks, completion, drain on close and the receive time-out.
// Whether a transfer goes, goes again or drains is the pool's to say (inet_pool.h).
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "inet_engine.h"
#include "inet_errors.h"
#include "inet_framing.h"
#include "inet_trace.h"

namespace zrinet {

static_assert(kResumeBytes == CURL_MAX_WRITE_SIZE, "a paused transfer resumes for one whole chunk");

namespace {
std::atomic<TransitionHook> g_transitionHook{nullptr};
}  // namespace

void SetTransitionHook(TransitionHook hook) { g_transitionHook.store(hook); }

const char* Request::Name(State state) {
    switch (state) {
    case State::Opened: return "OPENED";
    case State::Queued: return "QUEUED";
    case State::AwaitDrain: return "AWAIT_DRAIN";
    case State::AwaitRoom: return "AWAIT_ROOM";
    case State::Connecting: return "CONNECTING";
    case State::Sent: return "SENT";
    case State::Head: return "HEAD";
    case State::Body: return "BODY";
    case State::Ending: return "ENDING";
    case State::Draining: return "DRAINING";
    case State::Done: return "DONE";
    case State::Failed: return "FAILED";
    }
    return "?";
}

void Request::Enter(State next) {
    if (next == m_state) return;
    if (TransitionHook hook = g_transitionHook.load()) hook(this, Name(m_state), Name(next));
    m_state = next;
}

Request::Request(std::shared_ptr<CallbackGate> gate, DWORD_PTR context)
    : InetObject(INTERNET_HANDLE_TYPE_HTTP_REQUEST, std::move(gate), context) {}

Request::~Request() {
    if (m_easy != nullptr) curl_easy_cleanup(m_easy);
    curl_slist_free_all(m_wireHeaders);
}

bool Request::SetupEasy() {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        lines = WireHeaders();
    }
    for (const std::string& line : lines) {
        curl_slist* appended = curl_slist_append(m_wireHeaders, line.c_str());
        if (appended == nullptr) return false;
        m_wireHeaders = appended;
    }
    m_easy = curl_easy_init();
    if (m_easy == nullptr) return false;
    CURL* e = m_easy;
    bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_REQUEST_TARGET, target.c_str()) == CURLE_OK;
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
#endif
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
#endif
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_wireHeaders);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(e, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    if (headOnly) curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    DWORD connectMs = connectTimeoutMs.load();
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, TimeoutActive(connectMs) ? static_cast<long>(connectMs) : 0L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Request::HeaderCallback);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Request::WriteCallback);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Request::PrereqCallback);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
    Engine::Get().Connections().Attach(e);
    return ok;
}

void Request::IoStart(Engine& engine) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed) return;
    }
    Pool::Admission admission = engine.Connections().Admit(url, ServerKey(), shared_from_this());
    if (admission == Pool::Admission::Go) {
        IoLaunch(engine);
        return;
    }
    // Until the drain ends, or until its server begins to answer others (250 ms at most per four ahead).
    std::lock_guard<std::mutex> lock(m_mutex);
    Enter(admission == Pool::Admission::AfterDrain ? State::AwaitDrain : State::AwaitRoom);
}

void Request::IoLaunch(Engine& engine) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed || m_state == State::Failed) {
            engine.Connections().Answered(ServerKey(), this);
            return;
        }
        // The wait for room is no silence of the server's: the receive time-out starts now.
        if (m_state == State::AwaitRoom) m_lastProgress = Clock::now();
        Enter(State::Connecting);
    }
    if (!SetupEasy() || curl_multi_add_handle(engine.Multi(), m_easy) != CURLM_OK) {
        engine.Connections().Answered(ServerKey(), this);
        std::lock_guard<std::mutex> lock(m_mutex);
        FailLocked(engine, ERROR_NOT_ENOUGH_MEMORY);
        return;
    }
    engine.Track(shared_from_this());
    std::lock_guard<std::mutex> lock(m_mutex);
    ArmLocked(engine, Clock::now());
}

void Request::ArmLocked(Engine& engine, Clock::time_point now) {
    if (m_easy == nullptr) return;  // not in curl: finished, waiting for a drain or for room
    Clock::time_point at = Clock::time_point::max();
    DWORD timeoutMs = receiveTimeoutMs.load();
    if (!m_closed && TimeoutActive(timeoutMs) && (Unanswered() || Answered())) {
        Clock::time_point from = SendPendingLocked() || m_readPending ? m_lastProgress : now;
        at = from + std::chrono::milliseconds(timeoutMs);
    }
    if (m_state == State::Draining) at = std::min(at, m_drainUntil);
    if (at != Clock::time_point::max()) engine.Arm(shared_from_this(), m_deadline, at);
}

void Request::IoKick(Engine& engine) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_kickPosted = false;
        ArmLocked(engine, Clock::now());
        if (m_easy == nullptr || !m_pausedForSpace) return;
        bool room = m_state == State::Draining || m_readPending || m_staging.Free() >= kResumeBytes;
        if (!room) return;
        m_pausedForSpace = false;
    }
    // The write callback may run inside this call; it takes m_mutex itself.
    curl_easy_pause(m_easy, CURLPAUSE_CONT);
}

void Request::IoInput() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastProgress = Clock::now();
}

void Request::IoClose(Engine& engine) {
    if (m_easy == nullptr) {
        engine.Connections().Answered(ServerKey(), this);  // no longer waits for room
        return;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    bool drain;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        drain = m_state == State::Body &&
                engine.Connections().Drain(this, url, length, m_bodyBytes, m_head.lengthByLayer);
        if (drain) {
            m_drainUntil = Clock::now() + kDrainFor;
            Enter(State::Draining);
        }
        m_pausedForSpace = true;  // let IoKick resume a drain
    }
    if (!drain) {
        Cleanup(engine);
        return;
    }
    IoKick(engine);
}

void Request::Cleanup(Engine& engine) {
    if (m_easy != nullptr) curl_multi_remove_handle(engine.Multi(), m_easy);
    std::vector<std::shared_ptr<Request>> waiting = engine.Connections().Finish(this, url, ServerKey());
    if (m_easy != nullptr) {
        curl_easy_cleanup(m_easy);
        m_easy = nullptr;
    }
    curl_slist_free_all(m_wireHeaders);
    m_wireHeaders = nullptr;
    engine.Untrack(this);  // may drop the last reference: touch nothing afterwards
    for (auto& next : waiting) next->IoStart(engine);
}

void Request::IoDone(Engine& engine, int curlCode) {
    bool unanswered;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        unanswered = !m_closed && m_state == State::Sent;  // no byte of an answer has come
    }
    Pool::Verdict verdict =
        engine.Connections().Ended(engine.Multi(), m_easy, this, ServerKey(), m_attempt, curlCode, unanswered);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (verdict.again) {
            Enter(State::Connecting);
            return;
        }
        FinishLocked(engine, verdict.code);
    }
    Cleanup(engine);
}

void Request::FinishLocked(Engine& engine, int curlCode) {
    if (m_state == State::Ending) curlCode = CURLE_OK;
    if (curlCode == CURLE_OK && Unanswered() && m_overrideError == 0) TakeClosingHeadLocked(engine);
    if (curlCode == CURLE_OK && Answered()) {
        Enter(State::Done);
        if (m_readPending) CompleteReadLocked(engine, ERROR_SUCCESS);
        m_changed.notify_all();
        return;
    }
    if (Finished()) return;
    DWORD error = m_overrideError != 0 ? m_overrideError : ErrorFromCurl(curlCode);
    // libcurl refuses a giant header line as out of memory; that is the server's fault.
    if (curlCode == CURLE_OUT_OF_MEMORY && Unanswered()) error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
    FailLocked(engine, error);
}

void Request::IoDeadline(Engine& engine, Clock::time_point at, Clock::time_point now) {
    bool expired = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!DeadlineQueue<Request>::Claim(m_deadline, at)) return;
        DWORD timeoutMs = receiveTimeoutMs.load();
        if ((SendPendingLocked() || (!m_closed && m_readPending)) && TimeoutActive(timeoutMs) &&
            now >= m_lastProgress + std::chrono::milliseconds(timeoutMs)) {
            FailLocked(engine, ERROR_INTERNET_TIMEOUT);
            expired = true;
        }
        if (m_state == State::Draining && now >= m_drainUntil) expired = true;
        if (!expired) ArmLocked(engine, now);  // bytes moved the time-out on
    }
    if (expired) Cleanup(engine);
}

std::size_t Request::HeaderCallback(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Request*>(self)->OnHeaderLine(data, size * count);
}

std::size_t Request::WriteCallback(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Request*>(self)->OnBody(data, size * count);
}

int Request::PrereqCallback(void* self, char* peerIp, char* localIp, int peerPort, int localPort) {
    return static_cast<Request*>(self)->OnPrereq(peerIp, localIp, peerPort, localPort);
}

int Request::OnPrereq(const char* peerIp, const char* localIp, int peerPort, int localPort) {
    std::lock_guard<std::mutex> lock(m_mutex);
    bool sentBefore = m_state != State::Connecting;
    if (!Engine::Get().Connections().MaySend(this, m_attempt, sentBefore, peerIp, peerPort, localIp, localPort))
        return CURL_PREREQFUNC_ABORT;
    Enter(State::Sent);
    return CURL_PREREQFUNC_OK;
}

std::size_t Request::OnHeaderLine(const char* data, std::size_t size) {
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastProgress = Clock::now();
    if (m_state == State::Connecting || m_state == State::Sent) {
        Engine::Get().Connections().Answered(ServerKey(), this);  // the server took it
        Enter(State::Head);
    }
    if (m_state != State::Head) return size;  // trailers after the body
    m_headBytes += size;
    const HeadLine line = m_headBytes > kMaxHeadBytes ? HeadLine::Invalid
                                                       : AddHeadLine(std::string_view(data, size), m_incoming);
    if (line == HeadLine::Invalid) {
        m_overrideError = ERROR_HTTP_INVALID_SERVER_RESPONSE;
        return 0;
    }
    if (line == HeadLine::Taken) return size;
    if (status < 200) {  // an interim answer (100 Continue, 103 ...): the final one follows
        m_incoming = ResponseHead{};
        return size;
    }
    // Unknowable framing: the answer is refused and curl closes the connection.
    return TakeHeadLocked(Engine::Get(), status) ? size : 0;
}

std::size_t Request::OnBody(const char* data, std::size_t size) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_state == State::Draining) {
        m_bodyBytes += static_cast<long long>(size);
        return size;
    }
    if (m_closed) {
        m_pausedForSpace = true;  // IoClose decides: drain or drop
        return CURL_WRITEFUNC_PAUSE;
    }
    // A body that curl would read to the close ends at its length: what follows is not its own.
    bool lastBytes = false;
    if (m_head.lengthByLayer && static_cast<long long>(size) >= m_head.contentLength - m_bodyBytes) {
        size = static_cast<std::size_t>(m_head.contentLength - m_bodyBytes);
        lastBytes = true;
    }
    std::size_t readRoom = m_readPending ? m_readWant - m_readGot : 0;
    if (size > readRoom + m_staging.Free()) {
        m_pausedForSpace = true;
        return CURL_WRITEFUNC_PAUSE;  // nothing taken: curl keeps the bytes and stops reading
    }
    std::size_t direct = std::min(size, readRoom);
    if (direct > 0) {
        std::memcpy(static_cast<char*>(m_readBuffers->lpvBuffer) + m_readGot, data, direct);
        m_readGot += static_cast<DWORD>(direct);
    }
    m_staging.Put(data + direct, size - direct);
    m_bodyBytes += static_cast<long long>(size);
    m_lastProgress = Clock::now();
    // The caller's buffer is full: the read completes now, not on a later pass.
    if (m_readPending && m_readGot == m_readWant) CompleteReadLocked(Engine::Get(), ERROR_SUCCESS);
    if (lastBytes) {
        // Refusing the write ends the transfer now; IoDone takes it for the body's end.
        Enter(State::Ending);
        return 0;
    }
    // No room for another chunk, no read to take it, and more of the body to come than fits:
    // curl stops reading the socket now, rather than read one more chunk and keep a copy of it
    // until the transfer resumes. (Both directions: the request has gone out, and a pause of one
    // alone has curl run it again.) A body of unknown length is left to end by itself: its end
    // may be in the bytes curl holds, and the connection is free only once curl has seen it.
    const long long length = m_head.contentLength;
    bool full = !m_readPending && m_staging.Free() < kResumeBytes && length >= 0 &&
                length - m_bodyBytes > static_cast<long long>(m_staging.Free());
    if (full) m_pausedForSpace = true;
    lock.unlock();
    if (full) curl_easy_pause(m_easy, CURLPAUSE_ALL);
    return size;
}

// --- completions, under m_mutex ------------------------------------------------------------

// A head that the closing connection ended before its blank line: its status is curl's;
// without a final status (none, or only an interim one) it is no answer.
void Request::TakeClosingHeadLocked(Engine& engine) {
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
        TakeHeadLocked(engine, status);
    } else {
        m_overrideError = ERROR_HTTP_INVALID_SERVER_RESPONSE;
    }
}

bool Request::TakeHeadLocked(Engine& engine, long status) {
    m_incoming.status = status;
    if (!DeclaredLength(m_incoming.headers, m_incoming.contentLength, m_incoming.lengthByLayer)) {
        m_overrideError = ERROR_HTTP_INVALID_SERVER_RESPONSE;
        return false;
    }
    m_head = std::move(m_incoming);
    bool waited = SendPendingLocked();
    Enter(State::Body);
    if (waited) SignalLocked(engine, ERROR_SUCCESS);
    // An empty body that only the length frames is over with its head.
    if (m_head.lengthByLayer && m_head.contentLength == 0) {
        Enter(State::Ending);
        return false;
    }
    return true;
}

void Request::SignalLocked(Engine& engine, DWORD error) {
    m_changed.notify_all();
    if (async && !m_closed)
        engine.QueueEvent(shared_from_this(), INTERNET_STATUS_REQUEST_COMPLETE, error == ERROR_SUCCESS, error);
}

void Request::CompleteReadLocked(Engine& engine, DWORD error) {
    if (!m_readPending) return;
    m_readPending = false;
    if (!m_closed && error == ERROR_SUCCESS) m_readBuffers->dwBufferLength = m_readGot;
    m_readBuffers = nullptr;
    SignalLocked(engine, error);
}

void Request::FailLocked(Engine& engine, DWORD error) {
    bool sendWaited = SendPendingLocked();
    Enter(State::Failed);
    m_error = error;
    if (sendWaited) SignalLocked(engine, error);
    // Bytes already copied for a pending read are delivered; the error comes with the next read.
    CompleteReadLocked(engine, m_readGot > 0 ? ERROR_SUCCESS : error);
    m_changed.notify_all();
}

}  // namespace zrinet
