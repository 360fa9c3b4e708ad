// What an HINTERNET names: a session, a connection or a request, all reached through one handle
// table (tag kInternetHandleTag), so a stale or forged handle fails instead of touching memory.
//
// Every handle of a session shares the session's CallbackGate: the status callback and the
// bookkeeping that makes closing safe (after InternetCloseHandle or removing the callback has
// returned, no callback for that handle or session starts on any other thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "posix/kernel/handle_table.h"
#include "posix/win32/win32_inet.h"

namespace zrinet {

class InetObject;

class CallbackGate {
public:
    // Installs the callback and returns the previous one. Removing it (null) waits until the
    // deliveries already admitted on other threads have returned.
    INTERNET_STATUS_CALLBACK Set(INTERNET_STATUS_CALLBACK callback);

    // Calls the callback for the object unless it is closed or no callback is installed. The
    // caller holds no lock of the layer and keeps the object alive.
    void Deliver(InetObject& object, DWORD status, LPVOID info, DWORD infoLength);

    // From now on no delivery for the object is admitted; waits until those admitted on other
    // threads have returned (a close from inside the object's own callback does not wait).
    void CloseObject(InetObject& object);

    // After CloseObject: the handle's last notification, INTERNET_STATUS_HANDLE_CLOSING (its
    // information is the handle), on the closing thread. Nothing of the handle follows it.
    void DeliverClosing(InetObject& object);

private:
    int OwnDeliveries(const InetObject* object) const;  // this thread's, for this gate or object
    void Call(INTERNET_STATUS_CALLBACK callback, InetObject& object, DWORD status, LPVOID info, DWORD infoLength);

    std::mutex m_mutex;  // leaf lock: nothing is called under it
    std::condition_variable m_idle;
    INTERNET_STATUS_CALLBACK m_callback = nullptr;
    int m_inflight = 0;  // admitted deliveries of all objects of the session
};

class InetObject {
public:
    InetObject(DWORD type, std::shared_ptr<CallbackGate> gate, DWORD_PTR context)
        : type(type), context(context), gate(std::move(gate)) {}
    virtual ~InetObject() = default;
    InetObject(const InetObject&) = delete;
    InetObject& operator=(const InetObject&) = delete;

    const DWORD type;  // INTERNET_HANDLE_TYPE_*
    const DWORD_PTR context;
    const std::shared_ptr<CallbackGate> gate;
    HINTERNET handle = nullptr;  // written once, before the handle is handed out
    std::weak_ptr<InetObject> parent;  // set at creation; a closed child leaves its parent's list

    // Time-outs in milliseconds (0 or all bits set: none); children inherit them at creation.
    std::atomic<DWORD> connectTimeoutMs{60000};
    std::atomic<DWORD> receiveTimeoutMs{30000};

    void AddChild(HINTERNET child);
    void RemoveChild(HINTERNET child);
    std::vector<HINTERNET> TakeChildren();

    // Called once by InternetCloseHandle after the handle has left the table.
    virtual void OnClose() {}

private:
    friend class CallbackGate;
    bool m_closed = false;  // guarded by the gate's mutex
    int m_inflight = 0;     // guarded by the gate's mutex

    std::mutex m_childMutex;  // leaf lock
    std::vector<HINTERNET> m_children;
};

class Session final : public InetObject {
public:
    Session(std::shared_ptr<CallbackGate> gate) : InetObject(INTERNET_HANDLE_TYPE_INTERNET, std::move(gate), 0) {}
    std::string agent;  // UTF-8; empty: no User-Agent header
    DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG;
    std::string proxy;        // for INTERNET_OPEN_TYPE_PROXY
    std::string proxyBypass;  // for INTERNET_OPEN_TYPE_PROXY
    bool async = false;
};

class Connection final : public InetObject {
public:
    Connection(std::shared_ptr<CallbackGate> gate, DWORD_PTR context)
        : InetObject(INTERNET_HANDLE_TYPE_CONNECT_HTTP, std::move(gate), context) {}
    std::shared_ptr<Session> session;
    std::string host;         // validated host name, UTF-8
    INTERNET_PORT port = 0;   // 0: the scheme's default
};

// The process-wide table of internet handles.
zrposix::HandleTable<InetObject>& Handles();

// The object behind a handle when it is live and of the wanted type (0: any type).
std::shared_ptr<InetObject> LookupHandle(HINTERNET handle, DWORD type = 0);

// Inserts a new object and records its handle; null when the table is full.
HINTERNET InsertHandle(const std::shared_ptr<InetObject>& object);

// Closes a handle and its children: unlinks them, stops their callbacks and transfers.
bool CloseInternetHandle(HINTERNET handle);
// How many InternetCloseHandle calls so far named no live handle (closed, stale, forged; null is
// not counted): on Windows such a value may have been handed out again. A test hook.
ZRPLATFORM_API DWORD StaleHandleCloses();

}  // namespace zrinet
