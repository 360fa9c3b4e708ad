// The double's state, its delivery thread and the scripting interface of inet_double.h.
#include "double_state.h"
#include "alloc_exempt.h"

#include <algorithm>
#include <cstdio>

namespace inetdouble {

// One counter per thread, so an exemption on the delivery thread leaves the other threads alone.
thread_local int g_allocExempt = 0;

namespace {

// An unknown context that would crash a callback that used it as a task.
constexpr DWORD_PTR kStrayContext = 0xDEAD0;

}  // namespace

State& S() {
    // Never deleted, because the detached delivery thread uses it until the process ends.
    static State* state = [] {
        auto* s = new State;
        std::thread worker([s] { s->DeliveryLoop(); });
        // The id has to be taken before detach, after which the thread object no longer knows it.
        // Cancel and Reset compare against it to avoid waiting for themselves.
        s->deliveryThread = worker.get_id();
        worker.detach();
        return s;
    }();
    return *state;
}

// The caller holds mu. Handle values only grow and Reset does not start them again, so a handle
// kept from an earlier script is not mistaken for a new one. The names do restart, which lets
// tests expect "S1" or "R1".
std::uintptr_t State::NewHandle(Kind kind, std::uintptr_t parent) {
    std::uintptr_t value = nextHandle;
    nextHandle += 0x10;
    HandleRec rec;
    rec.kind = kind;
    rec.parent = parent;
    switch (kind) {
        case Kind::Session: rec.name = "S" + std::to_string(++sessions); lastSession = value; break;
        case Kind::Connect: rec.name = "C" + std::to_string(++connections); break;
        case Kind::Request: rec.name = "R" + std::to_string(++requestCount); break;
    }
    handles[value] = rec;
    return value;
}

// Null for an unknown handle as well as a closed one; closed records stay in the map, so this
// check is what tells them apart.
HandleRec* State::Live(const void* handle) {
    auto it = handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == handles.end() || it->second.closed) return nullptr;
    return &it->second;
}

// Still names a closed handle, so the log can show calls made on it.
std::string State::Name(const void* handle) {
    if (!handle) return "null";
    auto it = handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == handles.end()) return "?" + Hex(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(handle)));
    return it->second.name;
}

std::string State::Ctx(DWORD_PTR context) {
    if (context == 0) return "0";
    auto it = contexts.find(context);
    // Numbers contexts in the order they first appear, so the log does not depend on pointer
    // values. The size is read before the insertion: the first context, with the map still empty,
    // becomes ctx1.
    if (it == contexts.end()) it = contexts.emplace(context, static_cast<int>(contexts.size()) + 1).first;
    return "ctx" + std::to_string(it->second);
}

void State::Append(std::string entry) {
    log.push_back(std::move(entry));
    // Wakes WaitFor, which looks through the log again.
    changed.notify_all();
}

// The caller holds mu. The wake-up makes DeliveryLoop work out the earliest due time again, as the
// new job may come before the one it is waiting for. The key must not be 0, which in runningKey
// means that no job is running.
void State::Queue(std::uintptr_t key, DWORD delayMs, std::function<void()> run) {
    jobs.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), key, std::move(run)});
    changed.notify_all();
}

void State::Hold(std::uintptr_t key, std::function<void()> run) {
    // Needs no due time: a held job runs only after Release has moved it to the queue.
    held.push_back({{}, key, std::move(run)});
}

// Afterwards no job of this key that was queued or held at the call will run, and one already
// running has ended. The wait lets go of the lock, so callers must not rely on state they read
// before.
void State::Cancel(std::unique_lock<std::mutex>& lock, std::uintptr_t key) {
    auto drop = [key](const Job& job) { return job.key == key; };
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(), drop), jobs.end());
    held.erase(std::remove_if(held.begin(), held.end(), drop), held.end());
    // On the delivery thread the running job is the caller itself, and waiting for it would never
    // end.
    if (std::this_thread::get_id() == deliveryThread) return;
    changed.wait(lock, [&] { return runningKey != key; });
}

INTERNET_STATUS_CALLBACK State::CallbackFor(std::uintptr_t handle) {
    // Three steps are enough for the longest chain: request, connection, session. A closed or
    // unknown handle anywhere on the way means no callback.
    for (int depth = 0; depth < 3; ++depth) {
        auto it = handles.find(handle);
        if (it == handles.end() || it->second.closed) return nullptr;
        if (it->second.kind == Kind::Session) return it->second.callback;
        handle = it->second.parent;
    }
    return nullptr;
}

void State::DeliveryLoop() {
    AllocExempt exempt;  // the whole thread, the library's callbacks included
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
        if (jobs.empty()) {
            changed.wait(lock);
            continue;
        }
        // With equal due times min_element returns the first, so jobs due together run in the
        // order they were queued.
        auto next = std::min_element(jobs.begin(), jobs.end(),
                                     [](const Job& a, const Job& b) { return a.due < b.due; });
        if (next->due > std::chrono::steady_clock::now()) {
            auto due = next->due;  // the vector may grow while we wait
            changed.wait_until(lock, due);
            continue;
        }
        // Taken out of the vector before the lock is released, because other threads may then add
        // or erase jobs.
        Job job = std::move(*next);
        jobs.erase(next);
        // Set while still locked, so Cancel and Reset cannot miss a job that has left the queue
        // but not yet finished.
        runningKey = job.key;
        // The job runs unlocked: Notify takes mu itself, and a callback may call back into the
        // double.
        lock.unlock();
        job.run();
        lock.lock();
        runningKey = 0;
        // Releases a Cancel or Reset that waits for this job.
        changed.notify_all();
    }
}

// Looks up the callback and logs under the lock, then calls it unlocked. The entry is written
// before the call, so a WaitFor on it can return before the callback has.
void Notify(std::uintptr_t handle, DWORD_PTR context, DWORD status, DWORD_PTR result, DWORD error) {
    State& s = S();
    INTERNET_STATUS_CALLBACK callback;
    std::vector<DWORD> noise;
    bool stray;
    {
        std::lock_guard<std::mutex> guard(s.mu);
        callback = s.CallbackFor(handle);
        if (!callback && status == INTERNET_STATUS_HANDLE_CREATED) {
            auto it = s.handles.find(handle);
            // Remembers that this handle's creation was never reported to anyone.
            if (it != s.handles.end()) it->second.unannounced = true;
        }
        noise = s.script.noise;
        stray = s.script.strayContexts;
        // A finished request with a callback reads, for example, "~100 R1 ctx1 err=0"; the error
        // is added for REQUEST_COMPLETE alone.
        s.Append("~" + std::to_string(status) + " " + s.Name(reinterpret_cast<void*>(handle)) + " " +
                 s.Ctx(context) + (callback ? "" : " (no callback)") +
                 (status == INTERNET_STATUS_REQUEST_COMPLETE ? " err=" + std::to_string(error) : ""));
    }
    if (!callback) return;
    HINTERNET h = reinterpret_cast<HINTERNET>(handle);
    // The scripted extra statuses come before the real one, with the right context but a junk
    // result, so a callback that does not check the status is caught out.
    for (DWORD other : noise) {
        INTERNET_ASYNC_RESULT junk{0xBADBAD, 12345};
        callback(h, context, other, &junk, sizeof junk);
    }
    if (stray) {
        INTERNET_ASYNC_RESULT created{handle, 0};
        INTERNET_ASYNC_RESULT done{1, 0};
        // The handle is real but the context is unknown or 0, so a callback has to check the
        // context before it uses it as a pointer.
        callback(h, kStrayContext, INTERNET_STATUS_HANDLE_CREATED, &created, sizeof created);
        callback(h, kStrayContext, INTERNET_STATUS_REQUEST_COMPLETE, &done, sizeof done);
        callback(h, 0, INTERNET_STATUS_REQUEST_COMPLETE, &done, sizeof done);
    }
    // Lives on this stack frame, so a callback must copy what it wants to keep.
    INTERNET_ASYNC_RESULT info{result, error};
    callback(h, context, status, &info, sizeof info);
}

std::string Quote(const wchar_t* text) {
    if (!text) return "null";
    return "\"" + Narrow(text) + "\"";
}

std::string Hex(DWORD value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(value));
    return buffer;
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    // Control characters, line breaks among them, and everything beyond ASCII become '?', so a log
    // entry stays on one line.
    for (wchar_t c : text) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return out;
}

const char* ModeName(Mode mode) {
    switch (mode) {
        case Mode::Now: return "Now";
        case Mode::Async: return "Async";
        case Mode::AsyncInline: return "AsyncInline";
        case Mode::Hold: return "Hold";
        case Mode::Fail: return "Fail";
        case Mode::AsyncFail: return "AsyncFail";
    }
    return "?";
}

Response Body(DWORD size, std::vector<DWORD> chunks) {
    Response r;
    r.contentLength = size;
    // Without chunks the whole body comes as one; an empty body gets none. Given chunks are not
    // checked against the size, so a test can announce 1000000 bytes and list a single chunk of
    // 131072.
    if (chunks.empty() && size > 0) chunks.push_back(size);
    r.chunks = std::move(chunks);
    return r;
}

Response Status(int status) {
    Response r;
    r.status = std::to_wstring(status);
    return r;
}

Response Redirect(int status, std::optional<std::wstring> location) {
    Response r = Status(status);
    // Without a value the answer is a redirect that lacks a Location.
    r.location = std::move(location);
    return r;
}

// Pending jobs are dropped and a running one is waited for before the script is replaced, so that
// no job works on state being swapped under it. Handles still open are simply forgotten, and a
// close that arrives later would meet the new script; tests therefore wait for their closes first.
void Reset(Script script) {
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mu);
    s.jobs.clear();
    s.held.clear();
    if (std::this_thread::get_id() != s.deliveryThread)
        s.changed.wait(lock, [&] { return s.runningKey == 0; });
    s.script = std::move(script);
    s.log.clear();
    s.handles.clear();
    // Lets the names start from S1, C1 and R1 again.
    s.sessions = s.connections = s.requestCount = 0;
    s.contexts.clear();
    s.lastContext = 0;
    s.lastSession = 0;
    s.lastCallback = nullptr;
    s.requests.clear();
    s.cursors.clear();
    s.nextResponse = 0;
    s.nextByPath.clear();
    s.nextConnect = 0;
    s.badCloses = 0;
}

std::vector<std::string> Log() {
    std::lock_guard<std::mutex> guard(S().mu);
    return S().log;
}

std::vector<RequestInfo> Requests() {
    std::lock_guard<std::mutex> guard(S().mu);
    return S().requests;
}

// Matches by prefix, so "InternetOpenW" also counts every "InternetOpenW(" entry.
int Count(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(S().mu);
    return static_cast<int>(std::count_if(S().log.begin(), S().log.end(),
                                          [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
}

int LiveHandles() {
    std::lock_guard<std::mutex> guard(S().mu);
    return static_cast<int>(std::count_if(S().handles.begin(), S().handles.end(),
                                          [](const auto& h) { return !h.second.closed; }));
}

int BadCloses() {
    std::lock_guard<std::mutex> guard(S().mu);
    return S().badCloses;
}

// Counts all entries since the last Reset, so one logged before the call satisfies it at once. For
// a further occurrence the caller must ask for a higher count.
bool WaitFor(const std::string& prefix, int count, DWORD timeoutMs) {
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mu);
    return s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::count_if(s.log.begin(), s.log.end(),
                             [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }) >= count;
    });
}

void Release() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.mu);
    // Queue relies on the lock taken here and does not take it itself. The jobs get due times in
    // the order they were held, so they also run in that order.
    for (Job& job : s.held) s.Queue(job.key, 0, std::move(job.run));
    s.held.clear();
}

// Calls the remembered callback on the caller's thread, past the queue and without asking
// CallbackFor, so neither the handle nor its session has to be open. A null handle stands for the
// last session.
void Deliver(DWORD_PTR context, DWORD status, DWORD_PTR result, DWORD error, HINTERNET handle) {
    State& s = S();
    INTERNET_STATUS_CALLBACK callback;
    HINTERNET session;
    {
        std::lock_guard<std::mutex> guard(s.mu);
        callback = s.lastCallback;
        session = reinterpret_cast<HINTERNET>(s.lastSession);
        s.Append("~deliver " + std::to_string(status) + " " + s.Ctx(context));
    }
    if (!callback) return;
    INTERNET_ASYNC_RESULT info{result, error};
    callback(handle != nullptr ? handle : session, context, status, &info, sizeof info);
}

DWORD_PTR LastContext() {
    std::lock_guard<std::mutex> guard(S().mu);
    return S().lastContext;
}

// Other entries may lie between the wanted ones, and each match uses up its log entry. In a log of
// A, B, C the entries A, C are found; for C, A the search for A starts after C, reaches the end
// and reports A as missing.
bool InOrder(const std::vector<std::string>& log, const std::vector<std::string>& entries,
             std::string* missing) {
    std::size_t at = 0;
    for (const std::string& want : entries) {
        while (at < log.size() && log[at].rfind(want, 0) != 0) ++at;
        if (at == log.size()) {
            if (missing) *missing = want;
            return false;
        }
        ++at;
    }
    return true;
}

}  // namespace inetdouble
