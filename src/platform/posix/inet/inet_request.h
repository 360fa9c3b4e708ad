// A request handle and its transfer. The application's threads call the API half (Send, Read,
// QueryInfo, ...); the I/O thread runs the Io* half and libcurl's callbacks. Both halves meet in
// the state under m_mutex, one `State` changed only by Enter; the curl handle itself is touched
// on the I/O thread only. See inet.md for the states, the pull model and the lock order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "inet_deadlines.h"
#include "inet_head.h"
#include "inet_objects.h"
#include "inet_pool.h"
#include "inet_staging.h"
#include "inet_url.h"

typedef void CURL;
struct curl_slist;

namespace zrinet {

class Engine;
using Clock = std::chrono::steady_clock;

// A time-out option of 0 or 0xFFFFFFFF means none.
inline bool TimeoutActive(DWORD ms) { return ms != 0 && ms != 0xFFFFFFFFu; }

// libcurl's largest write-callback chunk (CURL_MAX_WRITE_SIZE, which inet_transfer.cpp checks):
// a transfer paused for want of space resumes once this much of its staging buffer is free.
inline constexpr std::size_t kResumeBytes = 16384;

// Body bytes a request holds while no read waits (one curl write chunk): the transfer is paused
// when they are in, and a read fills the caller's buffer straight from the transfer.
constexpr std::size_t kStagingBytes = 16 * 1024;
constexpr std::size_t kMaxHeadBytes = 256 * 1024;

class Request final : public InetObject, public std::enable_shared_from_this<Request> {
public:
    Request(std::shared_ptr<CallbackGate> gate, DWORD_PTR context);
    ~Request() override;

    // Fixed when the request is opened.
    bool async = true;
    bool headOnly = false;      // HEAD instead of GET
    bool http10 = false;        // HTTP/1.0 instead of HTTP/1.1
    bool pragmaNoCache = false;
    std::string url;            // scheme://host:port/ given to curl for the connection
    std::string target;         // request target as it goes on the wire
    std::string hostHeader;     // host[:port]
    std::string proxy;          // "" for a direct connection
    std::string agent;
    std::string accept;         // "" for none
    std::string referrer;       // "" for none

    // Application threads.
    BOOL AddHeaders(const std::vector<HeaderLine>& lines, DWORD modifiers);
    BOOL Send(const std::vector<HeaderLine>& extra);
    // Fills the caller's buffer: at once when the whole amount is buffered or the body has ended
    // (with IRF_NO_WAIT, also when only part of it is), otherwise pending until it is.
    BOOL Read(INTERNET_BUFFERSA* buffers, DWORD flags);
    BOOL QueryInfo(DWORD level, LPVOID buffer, LPDWORD length, LPDWORD index);
    void OnClose() override;

    // I/O thread.
    void IoStart(Engine& engine);
    // Its server has room for it (see inet_window.h): the transfer goes to curl.
    void IoLaunch(Engine& engine);
    void IoKick(Engine& engine);
    // Bytes are readable on the transfer's socket: progress for the receive time-out.
    void IoInput();
    void IoClose(Engine& engine);
    void IoDone(Engine& engine, int curlCode);
    // The time queued for `at` has come: fails an operation that saw no byte for the receive
    // time-out, ends an overdue drain, or queues the request's next time.
    void IoDeadline(Engine& engine, Clock::time_point at, Clock::time_point now);

private:
    // Where the request stands; every change goes through Enter. The order matters: the states
    // before Body have no answer yet, Body and what follows it have taken the head.
    enum class State {
        Opened,      // headers may be added; nothing sent
        Queued,      // sent by the caller; the start is posted to the I/O thread
        AwaitDrain,  // waits for a drain on its server's connection, to reuse it
        AwaitRoom,   // its server has enough unanswered requests (inet_window.h)
        Connecting,  // in curl; nothing has gone out on this attempt
        Sent,        // the request went out; no byte of the answer yet
        Head,        // the answer's head is arriving
        Body,        // the head is taken, the send completed; body bytes flow
        Ending,      // the layer ended a body that only its length frames; curl's end is its end
        Draining,    // closed with a short rest of body: read to its end so the connection is kept
        Done,        // the body ended
        Failed,      // m_error says why
    };
    static const char* Name(State state);
    // The one place the state changes (under m_mutex); passes each change to the trace hook.
    // It and the predicates below are used under m_mutex.
    void Enter(State next);
    bool Unanswered() const { return m_state >= State::Queued && m_state < State::Body; }
    bool Answered() const { return m_state >= State::Body && m_state < State::Done; }
    bool Finished() const { return m_state >= State::Done; }
    // The caller waits for the send (it ends with the head taken or with a failure).
    bool SendPendingLocked() const { return !m_closed && Unanswered(); }

    static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* self);
    static int PrereqCallback(void* self, char* peerIp, char* localIp, int peerPort, int localPort);
    int OnPrereq(const char* peerIp, const char* localIp, int peerPort, int localPort);
    std::size_t OnHeaderLine(const char* data, std::size_t size);
    std::size_t OnBody(const char* data, std::size_t size);

    // Under m_mutex.
    std::vector<std::string> WireHeaders() const;
    // The head of the final answer is complete: taken and the send completed, or false (and the
    // answer refused) when its Content-Length cannot frame the body.
    bool TakeHeadLocked(Engine& engine, long status);
    void TakeClosingHeadLocked(Engine& engine);
    // curl has ended the transfer with curlCode: the request is done or failed.
    void FinishLocked(Engine& engine, int curlCode);
    void CompleteReadLocked(Engine& engine, DWORD error);
    void FailLocked(Engine& engine, DWORD error);
    // A send or read the caller waits for has ended with `error`.
    void SignalLocked(Engine& engine, DWORD error);
    // Read's steps.
    DWORD ReadRefusalLocked(const INTERNET_BUFFERSA& buffers) const;
    std::optional<BOOL> ReadAtOnceLocked(INTERNET_BUFFERSA& buffers, DWORD flags);
    void PendReadLocked(INTERNET_BUFFERSA* buffers);
    BOOL AwaitRead(std::unique_lock<std::mutex>& lock);
    void PostKickLocked();
    // I/O thread: queues the next time this request must be looked at (its receive time-out, the
    // end of its drain; while the transfer runs with no operation pending, one time-out ahead,
    // so that a read that then pends is covered without a command).
    void ArmLocked(Engine& engine, Clock::time_point now);

    // I/O thread.
    bool SetupEasy();
    void Cleanup(Engine& engine);
    std::string ServerKey() const { return url + " via " + proxy; }

    std::mutex m_mutex;
    std::condition_variable m_changed;  // for callers of a synchronous session
    State m_state = State::Opened;
    bool m_closed = false;      // handle closed: nothing more is written to the caller's memory
    DWORD m_error = 0;          // why the transfer failed (State::Failed)
    std::vector<HeaderLine> m_added;  // headers added by the caller, in order
    ResponseHead m_head;              // complete once the state reaches Body
    ResponseHead m_incoming;          // being collected (1xx answers are dropped)
    std::size_t m_headBytes = 0;
    DWORD m_overrideError = 0;        // an error the callbacks decided (e.g. oversized head)
    StagingBuffer m_staging{kStagingBytes};
    long long m_bodyBytes = 0;        // body bytes taken from curl so far
    bool m_readPending = false;
    INTERNET_BUFFERSA* m_readBuffers = nullptr;  // the caller's, while a read is pending
    DWORD m_readWant = 0;
    DWORD m_readGot = 0;
    bool m_pausedForSpace = false;  // the write callback refused bytes; a kick resumes it
    bool m_kickPosted = false;
    Clock::time_point m_lastProgress;  // last byte, or start of the pending operation
    DeadlineQueue<Request>::Slot m_deadline;  // the time queued with the engine (I/O thread writes)

    // I/O thread only.
    CURL* m_easy = nullptr;
    curl_slist* m_wireHeaders = nullptr;
    Attempt m_attempt;  // the pool's record of this transfer's connections
    Clock::time_point m_drainUntil;
};

}  // namespace zrinet
