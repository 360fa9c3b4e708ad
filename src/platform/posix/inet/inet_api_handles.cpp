// Exported calls that make, configure and close internet handles.
#include <atomic>

#include "inet_api_support.h"
#include "inet_proxy.h"
#include "inet_request.h"
#include "zr_text.h"

using namespace zrinet;

namespace {

// InternetCloseHandle calls of a non-null value that named no live handle.
std::atomic<DWORD> g_staleCloses{0};

// Process-wide time-outs (InternetSetOptionW on a null handle), inherited by new sessions.
std::atomic<DWORD> g_connectTimeoutMs{60000};
// InternetOpenW copies this value into the session, so a change reaches only sessions opened
// afterwards.
std::atomic<DWORD> g_receiveTimeoutMs{30000};

using zrtext::HasControl;

// Copies the values as they are now; a later change on the parent does not reach this child.
// Callers run it before InsertHandle, so the handle cannot be found with time-outs that are not
// yet set.
void Inherit(InetObject& child, const InetObject& parent) {
    child.connectTimeoutMs = parent.connectTimeoutMs.load();
    child.receiveTimeoutMs = parent.receiveTimeoutMs.load();
}

// Tells the callback about a new child handle, on the calling thread, before the call returns.
void AnnounceCreated(InetObject& object) {
    // The result lives in this stack frame, so a callback must copy what it needs before it
    // returns. The object's handle is read here, which is why callers announce only after
    // InsertHandle.
    INTERNET_ASYNC_RESULT result{reinterpret_cast<DWORD_PTR>(object.handle), 0};
    object.gate->Deliver(object, INTERNET_STATUS_HANDLE_CREATED, &result, sizeof result);
}

// Looks the handle up and checks its kind, setting the last error on failure, so callers just
// return null. The type check is what makes their static_pointer_cast to Session or Connection
// valid. The returned shared_ptr keeps the object alive for the call even if another thread closes
// the handle meanwhile.
std::shared_ptr<InetObject> TypedHandle(HINTERNET handle, DWORD type) {
    std::shared_ptr<InetObject> object = LookupHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (object->type != type) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return object;
}

// An IPv6 literal given without brackets gets them, so it can stand in a URL and a Host header.
std::wstring HostForUrl(std::wstring_view server) {
    // "::1" becomes "[::1]", while "[::1]" stays as it is. A found colon proves the text is not
    // empty, so front() is valid. Any colon counts, so the result still has to pass
    // IsValidHostName.
    if (server.find(L':') != std::wstring_view::npos && server.front() != L'[')
        return L"[" + std::wstring(server) + L"]";
    return std::wstring(server);
}

std::string AcceptHeader(LPCWSTR* acceptTypes, bool& ok) {
    std::string accept;
    ok = true;
    for (LPCWSTR* type = acceptTypes; type != nullptr && *type != nullptr; ++type) {
        std::wstring_view text(*type);
        if (HasControl(text)) ok = false;
        if (text.empty()) continue;
        if (!accept.empty()) accept += ", ";
        accept += zrtext::ToUtf8(text);
    }
    return accept;
}

bool ConfigureTarget(Request& request, const Connection& connection, LPCWSTR object, DWORD flags, DWORD& error) {
    if (!BuildRequestTarget(object != nullptr ? std::wstring_view(object) : std::wstring_view(L"/"),
                            request.target, error))
        return false;
    bool secure = (flags & INTERNET_FLAG_SECURE) != 0;
    // Port 0 means the default of the scheme. The Host header leaves out only the port that is
    // default for this scheme: 443 is omitted with the secure flag but written as "h:443" without
    // it.
    INTERNET_PORT port = connection.port != 0 ? connection.port : (secure ? 443 : 80);
    bool defaultPort = port == (secure ? 443 : 80);
    std::string scheme = secure ? "https" : "http";
    request.hostHeader = connection.host + (defaultPort ? "" : ":" + std::to_string(port));
    // Names the server only, with the port always written out; the object's path is carried by
    // request.target.
    request.url = scheme + "://" + connection.host + ":" + std::to_string(port) + "/";
    std::string bareHost = connection.host;
    // The proxy choice gets an IPv6 literal without its brackets: "[::1]" is passed as "::1".
    if (!bareHost.empty() && bareHost.front() == '[') bareHost = bareHost.substr(1, bareHost.size() - 2);
    request.proxy = ChooseProxy(*connection.session, bareHost, secure);
    // Through a proxy a plain-HTTP request names its absolute URL.
    if (!request.proxy.empty() && !secure) request.target = "http://" + request.hostHeader + request.target;
    request.pragmaNoCache = (flags & INTERNET_FLAG_PRAGMA_NOCACHE) != 0;
    return true;
}

}  // namespace

extern "C" {

// Opens the root of a handle tree. Only the async bit of dwFlags has an effect. The session is
// filled completely before InsertHandle, because from then on other threads can find it by its
// handle.
HINTERNET WINAPI InternetOpenW(LPCWSTR lpszAgent, DWORD dwAccessType, LPCWSTR lpszProxy, LPCWSTR lpszProxyBypass,
                               DWORD dwFlags) {
    return Guarded<HINTERNET>(nullptr, [&]() -> HINTERNET {
        if (dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG && dwAccessType != INTERNET_OPEN_TYPE_DIRECT &&
            dwAccessType != INTERNET_OPEN_TYPE_PROXY &&
            dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY)
            return FailNull(ERROR_INVALID_PARAMETER);
        std::wstring_view agent = lpszAgent != nullptr ? std::wstring_view(lpszAgent) : std::wstring_view();
        if (HasControl(agent)) return FailNull(ERROR_INVALID_PARAMETER);
        // Each session gets a gate of its own, which InternetConnectW hands to its connections and
        // HttpOpenRequestW to their requests.
        auto session = std::make_shared<Session>(std::make_shared<CallbackGate>());
        session->agent = zrtext::ToUtf8(agent);
        // Without automatic proxy discovery, the preconfigured settings are all there is.
        session->accessType = dwAccessType == INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY
                                  ? INTERNET_OPEN_TYPE_PRECONFIG
                                  : dwAccessType;
        if (lpszProxy != nullptr) session->proxy = zrtext::ToUtf8(lpszProxy);
        if (lpszProxyBypass != nullptr) session->proxyBypass = zrtext::ToUtf8(lpszProxyBypass);
        session->async = (dwFlags & INTERNET_FLAG_ASYNC) != 0;
        session->connectTimeoutMs = g_connectTimeoutMs.load();
        session->receiveTimeoutMs = g_receiveTimeoutMs.load();
        HINTERNET handle = InsertHandle(session);
        if (handle == nullptr) return FailNull(ERROR_INTERNET_OUT_OF_HANDLES);
        return handle;
    });
}

// The callback is set on the gate, which is shared along the tree, so setting it through one
// handle concerns the session and all handles made below it. Failure has its own return value
// because null is a valid answer: no callback was set before.
INTERNET_STATUS_CALLBACK WINAPI InternetSetStatusCallbackW(HINTERNET hInternet,
                                                           INTERNET_STATUS_CALLBACK lpfnInternetCallback) {
    return Guarded<INTERNET_STATUS_CALLBACK>(INTERNET_INVALID_STATUS_CALLBACK, [&] {
        std::shared_ptr<InetObject> object = LookupHandle(hInternet);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return INTERNET_INVALID_STATUS_CALLBACK;
        }
        return object->gate->Set(lpfnInternetCallback);
    });
}

// Records where requests will go; user name, password and flags are ignored. The arguments are
// checked before the connection is made, so a refused call leaves no handle behind.
HINTERNET WINAPI InternetConnectW(HINTERNET hInternet, LPCWSTR lpszServerName, INTERNET_PORT nServerPort,
                                  LPCWSTR /*lpszUserName*/, LPCWSTR /*lpszPassword*/, DWORD dwService,
                                  DWORD /*dwFlags*/, DWORD_PTR dwContext) {
    return Guarded<HINTERNET>(nullptr, [&]() -> HINTERNET {
        auto session = std::static_pointer_cast<Session>(TypedHandle(hInternet, INTERNET_HANDLE_TYPE_INTERNET));
        if (!session) return nullptr;
        if (dwService != INTERNET_SERVICE_HTTP) return FailNull(ERROR_INVALID_PARAMETER);
        if (lpszServerName == nullptr || *lpszServerName == L'\0') return FailNull(ERROR_INVALID_PARAMETER);
        std::wstring host = HostForUrl(lpszServerName);
        if (!IsValidHostName(host)) return FailNull(ERROR_INTERNET_INVALID_URL);
        auto connection = std::make_shared<Connection>(session->gate, dwContext);
        connection->session = session;
        connection->host = zrtext::ToUtf8(host);
        // Port 0 is kept as it is, since the scheme that decides the default is known only once a
        // request is opened; ConfigureTarget resolves it then.
        connection->port = nServerPort;
        Inherit(*connection, *session);
        connection->parent = session;
        HINTERNET handle = InsertHandle(connection);
        if (handle == nullptr) return FailNull(ERROR_INTERNET_OUT_OF_HANDLES);
        // The parent learns of the child before the callback does, so a callback already sees a
        // handle that is part of the tree. It may run before the caller has received the return
        // value.
        session->AddChild(handle);
        AnnounceCreated(*connection);
        return handle;
    });
}

// Builds a request from the connection's and session's present settings without sending it.
HINTERNET WINAPI HttpOpenRequestW(HINTERNET hConnect, LPCWSTR lpszVerb, LPCWSTR lpszObjectName, LPCWSTR lpszVersion,
                                  LPCWSTR lpszReferrer, LPCWSTR* lplpszAcceptTypes, DWORD dwFlags,
                                  DWORD_PTR dwContext) {
    return Guarded<HINTERNET>(nullptr, [&]() -> HINTERNET {
        auto connection =
            std::static_pointer_cast<Connection>(TypedHandle(hConnect, INTERNET_HANDLE_TYPE_CONNECT_HTTP));
        if (!connection) return nullptr;
        // The comparison is exact, so "get" is refused. A null verb means GET but an empty one
        // fails, whereas the version falls back to HTTP/1.1 in both cases.
        std::wstring_view verb = lpszVerb != nullptr ? lpszVerb : L"GET";
        std::wstring_view version = lpszVersion != nullptr && *lpszVersion ? lpszVersion : L"HTTP/1.1";
        if ((verb != L"GET" && verb != L"HEAD") || (version != L"HTTP/1.1" && version != L"HTTP/1.0"))
            return FailNull(ERROR_INVALID_PARAMETER);
        std::wstring_view referrer = lpszReferrer != nullptr ? lpszReferrer : L"";
        bool acceptOk = true;
        std::string accept = AcceptHeader(lplpszAcceptTypes, acceptOk);
        if (!acceptOk || HasControl(referrer)) return FailNull(ERROR_INVALID_PARAMETER);

        auto request = std::make_shared<Request>(connection->gate, dwContext);
        request->async = connection->session->async;
        request->headOnly = verb == L"HEAD";
        request->http10 = version == L"HTTP/1.0";
        request->agent = connection->session->agent;
        request->accept = accept;
        request->referrer = zrtext::ToUtf8(referrer);
        DWORD error = 0;
        // Comes before InsertHandle, so that a bad object name drops the request without a handle
        // ever having existed.
        if (!ConfigureTarget(*request, *connection, lpszObjectName, dwFlags, error)) return FailNull(error);
        Inherit(*request, *connection);
        request->parent = connection;
        HINTERNET handle = InsertHandle(request);
        if (handle == nullptr) return FailNull(ERROR_INTERNET_OUT_OF_HANDLES);
        connection->AddChild(handle);
        AnnounceCreated(*request);
        return handle;
    });
}

// A null handle addresses the process-wide defaults, any other the one object it names; children
// that already exist keep the values they copied. The handle is looked up last, so a wrong option
// or length is reported first.
BOOL WINAPI InternetSetOptionW(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, DWORD dwBufferLength) {
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (dwOption != INTERNET_OPTION_CONNECT_TIMEOUT && dwOption != INTERNET_OPTION_RECEIVE_TIMEOUT &&
            dwOption != INTERNET_OPTION_SEND_TIMEOUT)
            return Fail(ERROR_INTERNET_INVALID_OPTION);
        if (lpBuffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
        if (dwBufferLength != sizeof(DWORD)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
        DWORD value = *static_cast<const DWORD*>(lpBuffer);
        std::shared_ptr<InetObject> object;
        // Past this line `object` is empty only for a null handle, which is what the two slot
        // choices below rely on.
        if (hInternet != nullptr && !(object = LookupHandle(hInternet))) return Fail(ERROR_INVALID_HANDLE);
        std::atomic<DWORD>* connectSlot = object ? &object->connectTimeoutMs : &g_connectTimeoutMs;
        std::atomic<DWORD>* receiveSlot = object ? &object->receiveTimeoutMs : &g_receiveTimeoutMs;
        if (dwOption == INTERNET_OPTION_CONNECT_TIMEOUT) connectSlot->store(value);
        if (dwOption == INTERNET_OPTION_RECEIVE_TIMEOUT) receiveSlot->store(value);
        return TRUE;  // the send time-out is accepted; a GET has no body to send
    });
}

// Works out the value first and looks at the buffer last, so an unknown option or dead handle is
// reported even when the caller only asks for the size.
BOOL WINAPI InternetQueryOptionW(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, LPDWORD lpdwBufferLength) {
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (lpdwBufferLength == nullptr) return Fail(ERROR_INVALID_PARAMETER);
        std::shared_ptr<InetObject> object = LookupHandle(hInternet);
        DWORD value = 0;
        if (dwOption == INTERNET_OPTION_HANDLE_TYPE) {
            // The handle type has no process-wide value, so unlike the time-outs it needs a live
            // object.
            if (!object) return Fail(ERROR_INVALID_HANDLE);
            value = object->type;
        } else if (dwOption == INTERNET_OPTION_CONNECT_TIMEOUT || dwOption == INTERNET_OPTION_RECEIVE_TIMEOUT) {
            if (hInternet != nullptr && !object) return Fail(ERROR_INVALID_HANDLE);
            bool connect = dwOption == INTERNET_OPTION_CONNECT_TIMEOUT;
            value = object ? (connect ? object->connectTimeoutMs : object->receiveTimeoutMs).load()
                           : (connect ? g_connectTimeoutMs : g_receiveTimeoutMs).load();
        } else {
            // The send time-out also ends here: InternetSetOptionW accepts it without storing
            // anything, so there is no value to give.
            return Fail(ERROR_INTERNET_INVALID_OPTION);
        }
        // A caller may pass a null buffer to learn the size and then call again; the value itself
        // is not written in this case.
        if (lpBuffer == nullptr || *lpdwBufferLength < sizeof(DWORD)) {
            *lpdwBufferLength = sizeof(DWORD);
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        *static_cast<DWORD*>(lpBuffer) = value;
        *lpdwBufferLength = sizeof(DWORD);
        return TRUE;
    });
}

BOOL WINAPI InternetCloseHandle(HINTERNET hInternet) {
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!CloseInternetHandle(hInternet)) {
            // Closing null fails too but is not counted, so the count shows only handles closed
            // twice or never valid. Relaxed order is enough, as no other data depends on the
            // counter.
            if (hInternet != nullptr) g_staleCloses.fetch_add(1, std::memory_order_relaxed);
            return Fail(ERROR_INVALID_HANDLE);
        }
        return TRUE;
    });
}

}  // extern "C"

// A running total for the whole process; nothing sets it back, so a caller interested in one
// stretch of work has to compare two readings.
DWORD zrinet::StaleHandleCloses() { return g_staleCloses.load(std::memory_order_relaxed); }
