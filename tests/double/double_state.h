// The double's shared state and its delivery thread (see inet_double.h for the design).
// Lock order: State::mu is a leaf for everything but the status callback, which is only ever
// called with mu released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inet_double.h"

namespace inetdouble {

enum class Kind { Session, Connect, Request };

struct HandleRec {
    Kind kind = Kind::Session;
    std::string name;
    std::uintptr_t parent = 0;          // session of a connection, connection of a request
    bool closed = false;
    INTERNET_STATUS_CALLBACK callback = nullptr;  // sessions only
    int request = -1;                   // index into State::requests
    DWORD_PTR context = 0;              // of the call that made a connection or request
    std::wstring host;                  // connections
    INTERNET_PORT port = 0;
    // Its HANDLE_CREATED found no callback (removed meanwhile): the caller never learned of it,
    // and closing its parent closes it, as a client closes the children of a handle it closes.
    bool unannounced = false;
};

struct BodyCursor {
    Response response;
    std::size_t chunk = 0;
    DWORD inChunk = 0;
    DWORD offset = 0;                   // body bytes handed out so far
    int readNo = 0;
};

struct Job {
    std::chrono::steady_clock::time_point due;
    std::uintptr_t key;                 // the handle whose close cancels the job
    std::function<void()> run;
};

struct State {
    std::mutex mu;
    std::condition_variable changed;    // log grew, a job was queued or finished

    Script script;
    std::vector<std::string> log;
    std::map<std::uintptr_t, HandleRec> handles;
    std::uintptr_t nextHandle = 0x5E000;
    int sessions = 0, connections = 0, requestCount = 0;
    std::map<DWORD_PTR, int> contexts;
    DWORD_PTR lastContext = 0;
    std::uintptr_t lastSession = 0;
    INTERNET_STATUS_CALLBACK lastCallback = nullptr;  // the last non-null one installed
    std::vector<RequestInfo> requests;
    std::vector<BodyCursor> cursors;    // parallel to requests
    std::size_t nextResponse = 0;
    std::map<std::wstring, std::size_t> nextByPath;
    std::size_t nextConnect = 0;
    int badCloses = 0;

    std::vector<Job> jobs;
    std::vector<Job> held;
    std::uintptr_t runningKey = 0;      // key of the job being delivered, 0 when none
    std::thread::id deliveryThread;

    // Under mu.
    std::uintptr_t NewHandle(Kind kind, std::uintptr_t parent);
    HandleRec* Live(const void* handle);
    std::string Name(const void* handle);
    std::string Ctx(DWORD_PTR context);
    void Append(std::string entry);
    void Queue(std::uintptr_t key, DWORD delayMs, std::function<void()> run);
    void Hold(std::uintptr_t key, std::function<void()> run);
    // Drops the jobs of `key` and waits for one of them that is being delivered.
    void Cancel(std::unique_lock<std::mutex>& lock, std::uintptr_t key);
    INTERNET_STATUS_CALLBACK CallbackFor(std::uintptr_t handle);

    void DeliveryLoop();
};

// The one state of the process; never destroyed, so that late calls at exit stay safe.
State& S();

// Calls the status callback for `handle` (with the scripted noise and stray contexts first).
// Must be called without S().mu held.
void Notify(std::uintptr_t handle, DWORD_PTR context, DWORD status, DWORD_PTR result, DWORD error);

std::string Quote(const wchar_t* text);
std::string Hex(DWORD value);

}  // namespace inetdouble
