// The double's session, connection, request, header, send, read and close calls.
#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <thread>
#include <cstring>
#include <cwchar>

#include "double_state.h"
#include "alloc_exempt.h"
#include "posix/win32/win32_kernel.h"

using namespace inetdouble;

namespace {

// Handles are plain numbers and are never dereferenced. The same number is the key in
// State::handles and the key by which a close finds the jobs to cancel.
std::uintptr_t Key(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// The last item repeats for every index past the end: with two items, indexes 0, 1, 2, 3 give
// items 0, 1, 1, 1. The result may refer to the fallback, which callers pass as a temporary, so it
// must be copied in the same statement and not kept as a reference.
template <class T>
const T& Pick(const std::vector<T>& items, std::size_t index, const T& fallback) {
    if (items.empty()) return fallback;
    return items[std::min(index, items.size() - 1)];
}

// Fails the call at once: logs the result, sets the last error.
void FailWith(State& s, std::string& entry, DWORD error) {
    // Needs mu held, as Append does. The last error is set as the final step, so nothing done for
    // the log can replace it before the caller looks.
    s.Append(entry + " -> FAIL " + std::to_string(error));
    SetLastError(error);
}

// Makes a request handle on `connect` with its record and body cursor.
std::uintptr_t MakeRequest(State& s, std::uintptr_t connect, DWORD_PTR context, const Response& response,
                           const std::wstring& path) {
    // Runs with mu held. Both references below stay valid while other handles are added, because
    // inserting into a std::map does not move its elements.
    std::uintptr_t handle = s.NewHandle(Kind::Request, connect);
    HandleRec& rec = s.handles[handle];
    const HandleRec& up = s.handles[connect];
    rec.context = context;
    // The size before the push is the index of the new entry. Requests and cursors must grow
    // together, since this one index is used for both.
    rec.request = static_cast<int>(s.requests.size());
    s.requests.push_back({up.host, up.port, path, {}, 0, 0, false});
    s.cursors.push_back({response});
    return handle;
}

// Hands a pending completion to the delivery thread or keeps it held.
void Later(State& s, Mode mode, std::uintptr_t key, DWORD delayMs, std::function<void()> run) {
    // Only Hold is kept back. Every other mode that gets here, including AsyncInline for a connect
    // or open, goes through the timed queue. The key decides which handle's close drops the job.
    if (mode == Mode::Hold)
        s.Hold(key, std::move(run));
    else
        s.Queue(key, delayMs, std::move(run));
}

// The rest of a connect or open-request call: the handle now (HANDLE_CREATED during the call),
// or pending and made later. A handle created during a pending call would be overwritten by the
// null result, so even an inline completion is delivered after the call.
HINTERNET CreateHandle(State& s, std::unique_lock<std::mutex>& lock, const std::string& entry, Step step,
                       std::uintptr_t parent, DWORD_PTR context, std::function<std::uintptr_t()> make) {
    // Expects mu to be held through `lock` and releases it only on this path, because Notify must
    // run without it. The callback therefore sees the new handle before the caller has it as a
    // return value.
    if (step.mode == Mode::Now) {
        std::uintptr_t handle = make();
        s.Append(entry + " -> " + s.handles[handle].name);
        // Read while mu is still held. The sleep comes after the handle exists and before it is
        // announced, which gives other threads time to act in between.
        DWORD delayMs = s.script.createdDelayMs;
        lock.unlock();
        if (delayMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        Notify(handle, context, INTERNET_STATUS_HANDLE_CREATED, handle, 0);
        return reinterpret_cast<HINTERNET>(handle);
    }
    s.Append(entry + " -> pending");
    // No handle was made, so the failure is reported on the parent with result 0 and the scripted
    // error. Closing the parent cancels the report.
    if (step.mode == Mode::AsyncFail) {
        s.Queue(parent, s.script.connectDelayMs,
                [parent, context, step] { Notify(parent, context, INTERNET_STATUS_REQUEST_COMPLETE, 0, step.error); });
    } else {
        // The handle is made only when the job runs, so a job cancelled before that leaves no
        // record behind. The job takes mu itself for `make` and lets go of it before Notify.
        Later(s, step.mode, parent, s.script.connectDelayMs, [make, context] {
            std::uintptr_t handle;
            {
                std::lock_guard<std::mutex> guard(S().mu);
                handle = make();
            }
            Notify(handle, context, INTERNET_STATUS_HANDLE_CREATED, handle, 0);
        });
    }
    SetLastError(ERROR_IO_PENDING);
    return nullptr;
}

// The bytes of the next read of a request, or the end (empty) or an error.
struct Piece {
    std::vector<BYTE> bytes;
    DWORD error = 0;
};

// Takes the next bytes and moves the cursor at once, even if they are delivered later. A read
// never crosses a chunk border: chunks of 10 and 5 with room for 8 give reads of 8, 2, 5 and then
// the end.
Piece NextPiece(BodyCursor& c, DWORD room) {
    Piece piece;
    const Response& r = c.response;
    if (c.chunk < r.chunks.size()) {
        // A chunk of length 0 yields an empty piece with no error, which looks like the end of the
        // body to the reader, and the cursor still moves on to the next chunk.
        DWORD n = std::min(r.chunks[c.chunk] - c.inChunk, room);
        // Each byte depends on its absolute position, so a body with bodyStart 100 begins with
        // Pattern(100) and can be checked against the same place in the whole file. The sum is
        // done in 64 bits to avoid wrapping.
        for (DWORD i = 0; i < n; ++i) piece.bytes.push_back(Pattern(std::uint64_t(r.bodyStart) + c.offset + i));
        c.offset += n;
        c.inChunk += n;
        if (c.inChunk >= r.chunks[c.chunk]) {
            ++c.chunk;
            c.inChunk = 0;
        }
    } else {
        // Reached on every read after the last chunk, so the end or the error repeats. An error of
        // 0 with no bytes is the normal end.
        piece.error = r.endError;
    }
    return piece;
}

// The buffer must have room for the piece, which holds because NextPiece was limited to its
// length. That length is then replaced by the count delivered, and 0 tells the reader that the
// body has ended.
void Fill(INTERNET_BUFFERSA* buffers, const Piece& piece) {
    if (!piece.bytes.empty()) std::memcpy(buffers->lpvBuffer, piece.bytes.data(), piece.bytes.size());
    buffers->dwBufferLength = static_cast<DWORD>(piece.bytes.size());
}

std::vector<std::pair<std::wstring, std::wstring>> HeadersOf(const Response& r) {
    std::vector<std::pair<std::wstring, std::wstring>> list;
    if (r.contentLength) list.emplace_back(L"Content-Length", std::to_wstring(*r.contentLength));
    if (r.contentRange) list.emplace_back(L"Content-Range", *r.contentRange);
    if (r.contentType) list.emplace_back(L"Content-Type", *r.contentType);
    if (r.location) list.emplace_back(L"Location", *r.location);
    for (auto& h : r.extraHeaders) list.push_back(h);
    return list;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    // The sizes must be compared first, because this form of std::equal takes its length from `a`
    // alone and would read past a shorter `b`.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

}  // namespace

extern "C" {

HINTERNET WINAPI InternetOpenW(LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags) {
    AllocExempt exempt;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.mu);
    std::string entry = "InternetOpenW(" + Quote(agent) + ", " + std::to_string(access) + ", " + Quote(proxy) +
                        ", " + Quote(bypass) + ", " + Hex(flags) + ")";
    if (s.script.openFails) {
        FailWith(s, entry, ERROR_INTERNET_INTERNAL_ERROR);
        return nullptr;
    }
    std::uintptr_t handle = s.NewHandle(Kind::Session, 0);
    s.Append(entry + " -> " + s.handles[handle].name);
    return reinterpret_cast<HINTERNET>(handle);
}

INTERNET_STATUS_CALLBACK WINAPI InternetSetStatusCallbackW(HINTERNET session, INTERNET_STATUS_CALLBACK callback) {
    AllocExempt exempt;
    State& s = S();
    std::unique_lock<std::mutex> guard(s.mu);
    // Removing the callback can first deliver the session's held completions, such as a pending
    // connect, on the calling thread. The old callback is still in the record at this point.
    if (!callback && s.script.heldCreatedAtCallbackRemoval) {
        std::vector<std::function<void()>> late;
        for (auto it = s.held.begin(); it != s.held.end();) {
            // Jobs are moved out under mu and run after it is released, since they lock it
            // themselves. Erasing returns the next element, so only the other branch advances the
            // iterator.
            if (it->key == Key(session)) {
                late.push_back(std::move(it->run));
                it = s.held.erase(it);
            } else {
                ++it;
            }
        }
        guard.unlock();
        for (auto& run : late) run();
        guard.lock();
    }
    std::string entry = "InternetSetStatusCallbackW(" + s.Name(session) + ", " + (callback ? "cb" : "null") + ")";
    // Looked up only after the late jobs have run, because mu was free meanwhile and the session
    // may have changed.
    HandleRec* rec = s.Live(session);
    if (!rec || rec->kind != Kind::Session) {
        FailWith(s, entry, ERROR_INVALID_HANDLE);
        return INTERNET_INVALID_STATUS_CALLBACK;
    }
    // The scripted failure affects installing only, so removing a callback with null still works
    // in such a script.
    if (s.script.setCallbackFails && callback) {
        FailWith(s, entry, ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return INTERNET_INVALID_STATUS_CALLBACK;
    }
    INTERNET_STATUS_CALLBACK previous = rec->callback;
    rec->callback = callback;
    if (callback) s.lastCallback = callback;
    s.Append(entry);
    return previous;
}

HINTERNET WINAPI InternetConnectW(HINTERNET session, LPCWSTR host, INTERNET_PORT port, LPCWSTR user,
                                  LPCWSTR password, DWORD service, DWORD flags, DWORD_PTR context) {
    AllocExempt exempt;
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mu);
    s.lastContext = context;
    std::string entry = "InternetConnectW(" + s.Name(session) + ", " + Quote(host) + ", " + std::to_string(port) +
                        ", " + Quote(user) + ", " + Quote(password) + ", " + std::to_string(service) + ", " +
                        Hex(flags) + ", " + s.Ctx(context) + ")";
    HandleRec* rec = s.Live(session);
    if (!rec || rec->kind != Kind::Session || !host) {
        FailWith(s, entry, ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The index moves only for calls that passed the checks above, so a call on a bad handle does
    // not use up a scripted step.
    Step step = Pick(s.script.connects, s.nextConnect++, Step{});
    if (step.mode == Mode::Fail) {
        FailWith(s, entry, step.error);
        return nullptr;
    }
    // Copied because a pending connect builds its record after this call has returned, when the
    // caller's string may be gone.
    std::wstring hostName = host;
    std::uintptr_t parent = Key(session);
    auto make = [&s, parent, hostName, port, context] {
        std::uintptr_t h = s.NewHandle(Kind::Connect, parent);
        s.handles[h].host = hostName;
        s.handles[h].port = port;
        s.handles[h].context = context;
        return h;
    };
    return CreateHandle(s, lock, entry, step, parent, context, make);
}

HINTERNET WINAPI HttpOpenRequestW(HINTERNET connect, LPCWSTR verb, LPCWSTR object, LPCWSTR version,
                                  LPCWSTR referrer, LPCWSTR* acceptTypes, DWORD flags, DWORD_PTR context) {
    AllocExempt exempt;
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mu);
    s.lastContext = context;
    std::string accept = "null";
    if (acceptTypes) {
        accept = "[";
        // The list ends at a null pointer. The comma goes before each entry but the first, so two
        // types log as [a, b].
        for (LPCWSTR* t = acceptTypes; *t; ++t) accept += (t == acceptTypes ? "" : ", ") + Quote(*t);
        accept += "]";
    }
    std::string entry = "HttpOpenRequestW(" + s.Name(connect) + ", " + Quote(verb) + ", " + Quote(object) + ", " +
                        Quote(version) + ", " + Quote(referrer) + ", " + accept + ", " + Hex(flags) + ", " +
                        s.Ctx(context) + ")";
    HandleRec* rec = s.Live(connect);
    if (!rec || rec->kind != Kind::Connect) {
        FailWith(s, entry, ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::wstring path = object ? object : L"";
    Response response;
    // A path with its own list also has its own counter. Its requests do not advance nextResponse,
    // so the general list keeps its order however the two kinds mix.
    auto byPath = s.script.byPath.find(path);
    if (byPath != s.script.byPath.end())
        response = Pick(byPath->second, s.nextByPath[path]++, Response{});
    else
        response = Pick(s.script.responses, s.nextResponse++, Response{});
    // The response has been taken by now, so an open that is scripted to fail still uses up its
    // entry and the next open gets the following one.
    Step step = response.open;
    if (step.mode == Mode::Fail) {
        FailWith(s, entry, step.error);
        return nullptr;
    }
    std::uintptr_t parent = Key(connect);
    auto make = [&s, parent, context, response, path] { return MakeRequest(s, parent, context, response, path); };
    return CreateHandle(s, lock, entry, step, parent, context, make);
}

BOOL WINAPI InternetSetOptionW(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
    AllocExempt exempt;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.mu);
    // The value is only logged and not stored. Anything but a 4-byte buffer shows as \"?\", since
    // it cannot be read as a DWORD.
    std::string value = (buffer && length == 4) ? std::to_string(*static_cast<DWORD*>(buffer)) : "?";
    std::string entry = "InternetSetOptionW(" + s.Name(handle) + ", " + std::to_string(option) + ", " + value +
                        ", " + std::to_string(length) + ")";
    if (!s.Live(handle)) {
        FailWith(s, entry, ERROR_INVALID_HANDLE);
        return FALSE;
    }
    s.Append(entry);
    return TRUE;
}

BOOL WINAPI InternetQueryOptionW(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD length) {
    AllocExempt exempt;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.mu);
    std::string entry = "InternetQueryOptionW(" + s.Name(handle) + ", " + std::to_string(option) + ", " +
                        (length ? std::to_string(*length) : "null") + ")";
    HandleRec* rec = s.Live(handle);
    if (!rec) {
        FailWith(s, entry, ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (option != INTERNET_OPTION_HANDLE_TYPE) {
        FailWith(s, entry, ERROR_INTERNET_INVALID_OPTION);
        return FALSE;
    }
    // A missing or small buffer reports the size needed, so the caller can retry with 4 bytes.
    if (!buffer || !length || *length < 4) {
        if (length) *length = 4;
        FailWith(s, entry, ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    DWORD type = rec->kind == Kind::Session   ? INTERNET_HANDLE_TYPE_INTERNET
                 : rec->kind == Kind::Connect ? INTERNET_HANDLE_TYPE_CONNECT_HTTP
                                              : INTERNET_HANDLE_TYPE_HTTP_REQUEST;
    *static_cast<DWORD*>(buffer) = type;
    *length = 4;
    s.Append(entry + " -> " + std::to_string(type));
    return TRUE;
}

BOOL WINAPI HttpAddRequestHeadersW(HINTERNET request, LPCWSTR headers, DWORD length, DWORD modifiers) {
    AllocExempt exempt;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.mu);
    std::wstring text;
    // A length of -1 means a null-terminated string, which is measured here. Any other value is
    // taken as an exact count of characters.
    if (headers) text.assign(headers, length == static_cast<DWORD>(-1) ? std::wcslen(headers) : length);
    std::string entry = "HttpAddRequestHeadersW(" + s.Name(request) + ", \"" + Narrow(text) + "\", " +
                        std::to_string(length) + ", " + Hex(modifiers) + ")";
    HandleRec* rec = s.Live(request);
    if (!rec || rec->kind != Kind::Request || !headers) {
        FailWith(s, entry, ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Recorded before the scripted failure is applied, so a refused header still shows among the
    // request's headers.
    s.requests[rec->request].headers.push_back({text, length, modifiers});
    if (s.cursors[rec->request].response.addHeadersFails) {
        FailWith(s, entry, ERROR_HTTP_INVALID_HEADER);
        return FALSE;
    }
    s.Append(entry);
    return TRUE;
}

BOOL WINAPI HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                             DWORD optionalLength) {
    AllocExempt exempt;
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mu);
    std::string entry = "HttpSendRequestW(" + s.Name(request) + ", " + (headers ? "set" : "null") + ", " +
                        std::to_string(headersLength) + ", " + (optional ? "set" : "null") + ", " +
                        std::to_string(optionalLength) + ")";
    HandleRec* rec = s.Live(request);
    if (!rec || rec->kind != Kind::Request) {
        FailWith(s, entry, ERROR_INVALID_HANDLE);
        return FALSE;
    }
    s.requests[rec->request].sends++;
    // Step, context and key are copied out because the inline case releases mu before it notifies.
    Step step = s.cursors[rec->request].response.send;
    DWORD_PTR context = rec->context;
    std::uintptr_t key = Key(request);
    switch (step.mode) {
        case Mode::Now:
            s.Append(entry + " -> TRUE");
            return TRUE;
        case Mode::Fail:
            FailWith(s, entry, step.error);
            return FALSE;
        // The completion arrives on the calling thread before this call returns, so the caller
        // must cope with a callback that comes ahead of its own FALSE result.
        case Mode::AsyncInline:
            s.Append(entry + " -> pending (inline)");
            lock.unlock();
            Notify(key, context, INTERNET_STATUS_REQUEST_COMPLETE, 1, 0);
            break;
        default: {
            s.Append(entry + " -> pending");
            DWORD error = step.mode == Mode::AsyncFail ? step.error : 0;
            // Success is reported as result 1 with error 0, failure as result 0 with the error.
            // The request is the key, so closing it drops the completion.
            Later(s, step.mode, key, s.script.delayMs,
                  [key, context, error] { Notify(key, context, INTERNET_STATUS_REQUEST_COMPLETE, error ? 0 : 1, error); });
        }
    }
    // Set after the inline notification, because the callback may change the thread's last error.
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

BOOL WINAPI HttpQueryInfoW(HINTERNET request, DWORD level, LPVOID buffer, LPDWORD length, LPDWORD index) {
    AllocExempt exempt;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.mu);
    DWORD info = level & 0xFFFF;
    bool number = (level & HTTP_QUERY_FLAG_NUMBER) != 0;
    std::string entry = "HttpQueryInfoW(" + s.Name(request) + ", " +
                        (level > 0xFFFF ? Hex(level) : std::to_string(level)) + ", " +
                        (length ? std::to_string(*length) : "null") + (index ? ", index" : "") + ")";
    HandleRec* rec = s.Live(request);
    if (!rec || rec->kind != Kind::Request || !length) {
        FailWith(s, entry, ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const Response& r = s.cursors[rec->request].response;
    std::optional<std::wstring> value;
    auto headers = HeadersOf(r);
    // The index picks the occurrence and steps past it, as the system's client does.
    auto named = [&](const std::wstring& name) {
        DWORD wanted = index != nullptr ? *index : 0;
        DWORD seen = 0;
        for (auto& h : headers) {
            if (!SameName(h.first, name) || seen++ != wanted) continue;
            value = h.second;
            if (index != nullptr) *index = wanted + 1;
            return;
        }
    };
    if (info == HTTP_QUERY_STATUS_CODE) {
        if (!r.statusQueryFails) value = r.status;
    } else if (info == HTTP_QUERY_STATUS_TEXT) {
        value = L"Status";
    } else if (info == HTTP_QUERY_CONTENT_LENGTH) {
        named(L"Content-Length");
    } else if (info == HTTP_QUERY_LOCATION) {
        named(L"Location");
    } else if (info == HTTP_QUERY_CONTENT_RANGE) {
        named(L"Content-Range");
    } else if (info == HTTP_QUERY_CONTENT_TYPE) {
        named(L"Content-Type");
    } else if (info == HTTP_QUERY_TRANSFER_ENCODING) {
        named(L"Transfer-Encoding");
    } else if (info == 65535 /* custom: the name is in the buffer */ && buffer) {
        named(static_cast<const wchar_t*>(buffer));
    } else if (info == 21 || info == 22 /* raw headers */) {
        std::wstring raw = L"HTTP/1.1 " + r.status + L" Status";
        std::wstring sep = info == 22 ? L"\r\n" : std::wstring(1, L'\0');
        for (auto& h : headers) raw += sep + h.first + L": " + h.second;
        value = raw + sep + (info == 22 ? sep : L"");
    }
    if (!value) {
        FailWith(s, entry, ERROR_HTTP_HEADER_NOT_FOUND);
        return FALSE;
    }
    if (number) {
        if (*length < sizeof(DWORD) || !buffer) {
            *length = sizeof(DWORD);
            FailWith(s, entry, ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        DWORD n = static_cast<DWORD>(std::wcstoul(value->c_str(), nullptr, 10));
        *static_cast<DWORD*>(buffer) = n;
        *length = sizeof(DWORD);
        s.Append(entry + " -> " + std::to_string(n));
        return TRUE;
    }
    DWORD needed = static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t));
    if (*length < needed || !buffer) {
        *length = needed;
        FailWith(s, entry, ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, value->c_str(), needed);
    *length = needed - sizeof(wchar_t);
    s.Append(entry + " -> \"" + Narrow(*value) + "\"");
    return TRUE;
}

BOOL WINAPI InternetReadFileExA(HINTERNET request, LPINTERNET_BUFFERSA buffers, DWORD flags, DWORD_PTR context) {
    AllocExempt exempt;
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mu);
    s.lastContext = context;
    // A wrong structure size is only noted in the log as \"size=\" and does not refuse the read.
    std::string shape = buffers ? (buffers->dwStructSize == sizeof(INTERNET_BUFFERSA)
                                       ? std::to_string(buffers->dwBufferLength)
                                       : "size=" + std::to_string(buffers->dwStructSize))
                                : "null";
    std::string entry = "InternetReadFileExA(" + s.Name(request) + ", " + shape + ", " + Hex(flags) + ", " +
                        s.Ctx(context) + ")";
    HandleRec* rec = s.Live(request);
    if (!rec || rec->kind != Kind::Request || !buffers || !buffers->lpvBuffer) {
        FailWith(s, entry, ERROR_INVALID_HANDLE);
        return FALSE;
    }
    s.requests[rec->request].reads++;
    BodyCursor& cursor = s.cursors[rec->request];
    Step step = Pick(cursor.response.reads, static_cast<std::size_t>(cursor.readNo++), Step{});
    // A failed read uses up its scripted step but no body bytes, so the next read continues at the
    // same offset.
    if (step.mode == Mode::Fail) {
        FailWith(s, entry, step.error);
        return FALSE;
    }
    Piece piece = NextPiece(cursor, buffers->dwBufferLength);
    std::string what = piece.error ? "error " + std::to_string(piece.error) : std::to_string(piece.bytes.size());
    std::uintptr_t key = Key(request);
    if (step.mode == Mode::Now) {
        if (piece.error) {
            FailWith(s, entry, piece.error);
            return FALSE;
        }
        Fill(buffers, piece);
        s.Append(entry + " -> " + what);
        return TRUE;
    }
    // A scripted failure takes precedence over what the body holds. Otherwise the error comes from
    // the end of the body, or is 0.
    DWORD error = step.mode == Mode::AsyncFail ? step.error : piece.error;
    // The caller's buffer structure is captured by pointer, so it must stay valid until the
    // completion or the close. It is filled before Notify, so the callback already finds the data
    // and length there.
    auto complete = [key, context, buffers, piece, error] {
        if (!error) Fill(buffers, piece);
        else buffers->dwBufferLength = 0;
        Notify(key, context, INTERNET_STATUS_REQUEST_COMPLETE, error ? 0 : 1, error);
    };
    if (step.mode == Mode::AsyncInline) {
        s.Append(entry + " -> pending (inline) " + what);
        lock.unlock();
        complete();
    } else {
        s.Append(entry + " -> pending " + (step.mode == Mode::AsyncFail ? "error " + std::to_string(error) : what));
        Later(s, step.mode, key, s.script.delayMs, complete);
    }
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

BOOL WINAPI InternetCloseHandle(HINTERNET handle) {
    AllocExempt exempt;
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mu);
    std::string entry = "InternetCloseHandle(" + s.Name(handle) + ")";
    HandleRec* rec = s.Live(handle);
    if (rec && rec->request >= 0 && s.script.requestCloseMs > 0) {
        DWORD ms = s.script.requestCloseMs;
        s.Append(entry + " begins");
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        lock.lock();
        // The record is looked up again because mu was free during the sleep. If another thread
        // closed the handle meanwhile, this call counts as a bad close.
        rec = s.Live(handle);
    }
    if (!rec) {
        ++s.badCloses;
        FailWith(s, entry, ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The handle's last notification goes to the callback it had while open.
    INTERNET_STATUS_CALLBACK callback = s.CallbackFor(Key(handle));
    DWORD_PTR context = rec->context;
    auto closing = [callback, handle, context] {
        // The callback receives a pointer to this local copy, which is valid only during the call.
        HINTERNET closed = handle;
        if (callback) callback(handle, context, INTERNET_STATUS_HANDLE_CLOSING, &closed, sizeof closed);
    };
    // Marked closed before Cancel, which may have to wait for a running job, so a second close
    // during that wait is refused.
    rec->closed = true;
    if (rec->request >= 0) s.requests[rec->request].closed = true;
    s.Append(entry);
    // The request's queued and held jobs are copied before Cancel drops them, so that they can
    // still be delivered after the close.
    std::vector<Job> late;
    if (s.script.readsOutliveClose && rec->request >= 0) {
        auto mine = [&](const Job& job) { return job.key == Key(handle); };
        std::copy_if(s.jobs.begin(), s.jobs.end(), std::back_inserter(late), mine);
        std::copy_if(s.held.begin(), s.held.end(), std::back_inserter(late), mine);
    }
    s.Cancel(lock, Key(handle));
    // A child made by a completion that ran as the callback was removed (the close above waited
    // for it) was never announced to the caller.
    for (auto& [key, child] : s.handles) {
        // Only direct children are closed here. The scan must follow Cancel, since a job still
        // running until then could add one.
        if (child.parent == Key(handle) && child.unannounced && !child.closed) {
            child.closed = true;
            if (child.request >= 0) s.requests[child.request].closed = true;
            s.Append("  closes the unannounced " + child.name);
        }
    }
    if (!late.empty()) {
        std::vector<std::function<void()>> runs;
        for (Job& job : late) runs.push_back(std::move(job.run));
        s.Append("  read outlives the close");
        // Key 0 belongs to no handle, so no close cancels this job. The reads run first and
        // HANDLE_CLOSING follows, both after InternetCloseHandle has returned or while it returns.
        s.Queue(0, s.script.lateMs, [runs, closing] {
            for (const auto& run : runs) run();
            closing();
            State& state = S();
            std::lock_guard<std::mutex> guard(state.mu);
            // Logged after the callbacks are done, so a test that sees this entry knows that
            // nothing of this close is outstanding.
            state.Append("  late read and HANDLE_CLOSING delivered");
        });
        return TRUE;
    }
    // The callback must run without mu. On this path HANDLE_CLOSING is delivered on the calling
    // thread before the close returns.
    lock.unlock();
    closing();
    return TRUE;
}

}  // extern "C"
