// A scriptable stand-in for the internet client, linked into a test build of the library in place
// of libzrinet. It implements the same 13 calls (win32_inet.h), records each call with its
// arguments, and answers from a script: every call can complete at once, pend and complete later
// (on the double's own delivery thread, or inline before the call returns), stay pending until the
// handle is closed, or fail with a chosen error.
//
// Design. One process-wide state guarded by one mutex; the library's status callback is never
// called while that mutex is held. Pending completions are jobs of a single delivery thread,
// ordered by due time. Closing a handle cancels its jobs and waits for one that is being delivered,
// so after InternetCloseHandle returns nothing of the double writes into the caller's read buffer
// or calls back for that handle. Handles are opaque numbers that are never reused.
//
// The log names handles by kind and order since the last Reset (S1 session, C1 connection,
// R1 request) and contexts by order of first appearance (ctx1, ctx2; 0 stays 0).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "posix/win32/win32_inet.h"

namespace inetdouble {

// How one call completes.
enum class Mode {
    Now,          // completes during the call (connect/open: HANDLE_CREATED inline, then the handle)
    Async,        // ERROR_IO_PENDING; the delivery thread completes it shortly after the call
    AsyncInline,  // ERROR_IO_PENDING; the completion is delivered during the call, before it returns
    Hold,         // ERROR_IO_PENDING; never completes (until Release or the handle is closed)
    Fail,         // fails at once with `error`
    AsyncFail,    // ERROR_IO_PENDING; completes with REQUEST_COMPLETE carrying dwError = `error`
};

struct Step {
    Mode mode = Mode::Now;
    DWORD error = 0;
};
inline Step Now() { return {Mode::Now, 0}; }
inline Step Async() { return {Mode::Async, 0}; }
inline Step AsyncInline() { return {Mode::AsyncInline, 0}; }
inline Step Hold() { return {Mode::Hold, 0}; }
inline Step Fail(DWORD error = ERROR_INTERNET_CANNOT_CONNECT) { return {Mode::Fail, error}; }
inline Step AsyncFail(DWORD error = ERROR_INTERNET_CONNECTION_RESET) { return {Mode::AsyncFail, error}; }
const char* ModeName(Mode mode);

// The answer to one request (one HttpOpenRequestW).
struct Response {
    std::wstring status = L"200";          // text of the status query
    bool statusQueryFails = false;
    std::optional<std::wstring> location;
    std::optional<DWORD> contentLength;
    std::optional<std::wstring> contentRange;
    std::optional<std::wstring> contentType;
    std::vector<std::pair<std::wstring, std::wstring>> extraHeaders;  // after the others, in order
    DWORD bodyStart = 0;                   // resource offset of the body's first byte
    std::vector<DWORD> chunks;             // sizes of the successive non-empty reads
    DWORD endError = 0;                    // non-zero: the read after the chunks fails with it
    Step open;                             // HttpOpenRequestW
    Step send;                             // HttpSendRequestW
    std::vector<Step> reads;               // read i uses reads[min(i, size-1)]; empty: all Now
    bool addHeadersFails = false;
};

// A 200/206 answer with `size` body bytes (Content-Length `size`) in reads of `chunks`.
Response Body(DWORD size, std::vector<DWORD> chunks = {});
// An answer with only a status (no body is read for these).
Response Status(int status);
Response Redirect(int status, std::optional<std::wstring> location);

struct Script {
    std::vector<Response> responses{Body(0)};        // per request in order; the last repeats
    std::map<std::wstring, std::vector<Response>> byPath;  // per object path, before `responses`
    std::vector<Step> connects;                      // per InternetConnectW; the last repeats
    bool openFails = false;                          // InternetOpenW returns null
    bool setCallbackFails = false;                   // returns INTERNET_INVALID_STATUS_CALLBACK
    std::vector<DWORD> noise;                        // statuses delivered before every completion
    bool strayContexts = false;                      // also deliver 60/100 with unknown contexts
    DWORD connectDelayMs = 30;                       // delay of an Async connect/open completion
    DWORD delayMs = 5;                               // delay of an Async send/read completion
    // As the system's client does: a read pending when its request is closed still completes
    // into its buffer, lateMs after the close, and the request's HANDLE_CLOSING follows it.
    bool readsOutliveClose = false;
    DWORD lateMs = 150;
    // A held connect or open completes when its session's callback is being removed: its
    // HANDLE_CREATED arrives while the library closes its handles, as a late notification can.
    bool heldCreatedAtCallbackRemoval = false;
    // A request's close takes this long, as the system's client reads out the rest of a body
    // before it lets the connection go; "InternetCloseHandle(R1) begins" is logged at its start.
    DWORD requestCloseMs = 0;
    // A connect or open that completes during the call announces its handle (HANDLE_CREATED)
    // this long after the call began: a removal can begin in between.
    DWORD createdDelayMs = 0;
};

// Byte at `offset` of the resource every body is cut from.
inline BYTE Pattern(std::uint64_t offset) { return static_cast<BYTE>((offset * 7 + offset / 253 + 1) & 0xFF); }

struct HeaderLine {
    std::wstring text;     // the characters passed, `length` of them
    DWORD length;
    DWORD modifiers;
};

struct RequestInfo {
    std::wstring host;     // of the connection it was opened on
    INTERNET_PORT port;
    std::wstring path;
    std::vector<HeaderLine> headers;
    int sends = 0;
    int reads = 0;
    bool closed = false;
};

// Starts a new test: cancels whatever is pending, clears the log and installs the script.
void Reset(Script script = {});

std::vector<std::string> Log();
std::vector<RequestInfo> Requests();
int Count(const std::string& prefix);           // log entries that start with prefix
int LiveHandles();                              // handles made and not yet closed
int BadCloses();                                // closes of unknown or already closed handles
// Waits until at least `count` log entries start with `prefix`.
bool WaitFor(const std::string& prefix, int count = 1, DWORD timeoutMs = 5000);
// Completes every held call successfully (reads with their scripted data).
void Release();
// Calls the status callback most recently installed (also after its session was closed) directly,
// from the caller's thread: a notification with any context, status and result.
// Delivers a notification through the last installed callback, for `handle` (default: the last
// session handle).
void Deliver(DWORD_PTR context, DWORD status, DWORD_PTR result, DWORD error, HINTERNET handle = nullptr);
// The context that the library passed most recently (0 before any).
DWORD_PTR LastContext();

// Makes _waccess report "missing" for `path` once, after creating it as a directory: the
// directory appears between the existence test and the creation.
void CreateBehindAccess(const std::wstring& path);

// True when `entries` appear in `log` in this order (each matched as a prefix of an entry);
// otherwise false with the first missing one in `missing`.
bool InOrder(const std::vector<std::string>& log, const std::vector<std::string>& entries,
             std::string* missing = nullptr);

std::string Narrow(const std::wstring& text);

}  // namespace inetdouble
