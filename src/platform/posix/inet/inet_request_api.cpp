// The application-thread half of a request: headers, send, read, header queries and close.
// Each call works on the shared state under m_mutex and hands curl work to the I/O thread.
#include <curl/curl.h>

#include <algorithm>

#include "inet_engine.h"
#include "inet_errors.h"
#include "inet_query.h"

namespace zrinet {

namespace {

// QueryInfo refuses higher attributes before it looks at the stored head; 78 itself passes.
constexpr DWORD kHighestQueryLevel = 78;

}  // namespace

// Takes no lock, so the caller must hold m_mutex, as SetupEasy does. A default is left out when
// the caller added a header of that name, whatever its value.
std::vector<std::string> Request::WireHeaders() const {
    std::vector<std::string> out;
    auto added = [&](const char* name) {
        return std::any_of(m_added.begin(), m_added.end(), [&](const HeaderLine& h) { return EqualsNoCase(h.name, name); });
    };
    // "Name;" is libcurl's form for a header with an empty value; "Name:" removes its own.
    auto add = [&](const std::string& name, const std::string& value) {
        out.push_back(value.empty() ? name + ";" : name + ": " + value);
    };
    if (!added("Accept")) {
        if (accept.empty()) out.push_back("Accept:");
        else add("Accept", accept);
    }
    if (!referrer.empty() && !added("Referer")) add("Referer", referrer);
    // Added headers keep their order, and repeated names go out as separate lines.
    for (const HeaderLine& h : m_added) add(h.name, h.value);
    if (!added("Host")) add("Host", hostHeader);
    if (!agent.empty() && !added("User-Agent")) add("User-Agent", agent);
    if (pragmaNoCache && !added("Pragma")) add("Pragma", "no-cache");
    if (!added("Connection")) add("Connection", "Keep-Alive");
    return out;
}

BOOL Request::AddHeaders(const std::vector<HeaderLine>& lines, DWORD modifiers) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state != State::Opened) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    for (const HeaderLine& line : lines) {
        auto found = std::find_if(m_added.begin(), m_added.end(),
                                  [&](const HeaderLine& h) { return EqualsNoCase(h.name, line.name); });
        if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
            if (found != m_added.end()) {
                if (line.value.empty()) m_added.erase(found);
                else found->value = line.value;
            } else if (modifiers & HTTP_ADDREQ_FLAG_ADD) {
                m_added.push_back(line);
            } else {
                return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
            }
        } else if (modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) {
            if (found != m_added.end()) return Fail(ERROR_HTTP_HEADER_ALREADY_EXISTS);
            m_added.push_back(line);
        } else {
            m_added.push_back(line);
        }
    }
    return TRUE;
}

BOOL Request::Send(const std::vector<HeaderLine>& extra) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_state != State::Opened) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    m_added.insert(m_added.end(), extra.begin(), extra.end());
    Enter(State::Queued);
    m_lastProgress = Clock::now();
    Engine::Get().Post([self = shared_from_this()] { self->IoStart(Engine::Get()); });
    if (async) return Fail(ERROR_IO_PENDING);
    m_changed.wait(lock, [&] { return !SendPendingLocked(); });
    if (m_closed) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
    // A taken head is the send's success however late this thread wakes: a transfer that has
    // failed since then fails the reads, as the asynchronous completion (queued with the head) says.
    if (m_head.status == 0) return Fail(m_error);
    return TRUE;
}

// Needs m_mutex held. One posted task serves several requests for a kick; IoKick clears the flag
// before it looks at the state, so a later change posts again.
void Request::PostKickLocked() {
    if (m_kickPosted) return;
    m_kickPosted = true;
    Engine::Get().Post([self = shared_from_this()] { self->IoKick(Engine::Get()); });
}

BOOL Request::Read(INTERNET_BUFFERSA* buffers, DWORD flags) {
    if (buffers == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (DWORD error = ReadRefusalLocked(*buffers)) return Fail(error);
    if (std::optional<BOOL> result = ReadAtOnceLocked(*buffers, flags)) return *result;
    PendReadLocked(buffers);
    if (async) return Fail(ERROR_IO_PENDING);
    return AwaitRead(lock);
}

DWORD Request::ReadRefusalLocked(const INTERNET_BUFFERSA& buffers) const {
    if (m_closed) return ERROR_INVALID_HANDLE;
    if (m_state == State::Opened || Unanswered() || m_readPending) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    if (buffers.dwBufferLength > 0 && buffers.lpvBuffer == nullptr) return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

// As the system's client: a read waits for its whole amount unless the body has ended or the
// caller asked not to wait. Empty when the read must pend.
std::optional<BOOL> Request::ReadAtOnceLocked(INTERNET_BUFFERSA& buffers, DWORD flags) {
    const DWORD want = buffers.dwBufferLength;
    std::size_t taken = 0;
    if (m_staging.Size() >= want || Finished() || (flags & IRF_NO_WAIT) != 0)
        taken = m_staging.Take(static_cast<char*>(buffers.lpvBuffer), want);
    if (taken > 0 || want == 0) {
        buffers.dwBufferLength = static_cast<DWORD>(taken);
        if (m_pausedForSpace && m_staging.Free() >= kResumeBytes) PostKickLocked();
        return TRUE;
    }
    if (m_state == State::Done) {
        buffers.dwBufferLength = 0;
        return TRUE;
    }
    if (m_state == State::Failed) return Fail(m_error);
    return std::nullopt;
}

void Request::PendReadLocked(INTERNET_BUFFERSA* buffers) {
    m_readPending = true;
    m_readBuffers = buffers;
    m_readWant = buffers->dwBufferLength;
    m_readGot = static_cast<DWORD>(m_staging.Take(static_cast<char*>(buffers->lpvBuffer), m_readWant));
    m_lastProgress = Clock::now();  // time spent before this read does not count
    // The I/O thread has work only when the transfer waits for room, or when the time queued
    // for this request would not see the receive time-out (none queued, or the option lowered).
    DWORD timeoutMs = receiveTimeoutMs.load();
    bool timed = !TimeoutActive(timeoutMs) ||
                 (m_deadline.queued && m_deadline.at <= m_lastProgress + std::chrono::milliseconds(timeoutMs));
    if (m_pausedForSpace || !timed) PostKickLocked();
}

BOOL Request::AwaitRead(std::unique_lock<std::mutex>& lock) {
    m_changed.wait(lock, [&] { return !m_readPending || m_closed; });
    if (m_closed) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
    if (m_readGot == 0 && m_state == State::Failed) return Fail(m_error);
    return TRUE;
}

BOOL Request::QueryInfo(DWORD level, LPVOID buffer, LPDWORD length, LPDWORD index) {
    if (length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    DWORD attribute = level & ~HTTP_QUERY_MODIFIER_FLAGS_MASK;
    DWORD modifiers = level & HTTP_QUERY_MODIFIER_FLAGS_MASK;
    if (modifiers & (HTTP_QUERY_FLAG_REQUEST_HEADERS | HTTP_QUERY_FLAG_SYSTEMTIME))
        return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
    if (attribute > kHighestQueryLevel) return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);

    std::string value;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state == State::Opened || Unanswered() || m_head.status == 0)
            return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        if (DWORD error = HeadValue(m_head, attribute, modifiers, index, value)) return Fail(error);
    }
    DWORD error = (modifiers & HTTP_QUERY_FLAG_NUMBER) ? CopyOutNumber(value, buffer, length)
                                                       : CopyOutText(value, buffer, length);
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

void Request::OnClose() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_readPending = false;
        m_readBuffers = nullptr;
        m_changed.notify_all();
    }
    Engine::Get().Post([self = shared_from_this()] { self->IoClose(Engine::Get()); });
}

}  // namespace zrinet
