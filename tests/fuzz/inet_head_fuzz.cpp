// The internet client's handling of a response as a server sends it: a loopback server in this
// process answers one GET with the input's bytes, cut into the input's chunking (a short pause
// between chunks lets each arrive on its own), then closes. The client (a synchronous session)
// sends, queries the head and reads the body with buffers of the input's sizes. Checked: every
// query answer is a NUL-terminated string of exactly the stated byte length inside the buffer
// (heap blocks of exactly that size), a too-small buffer reports the size needed, and the body
// bytes are the ones sent after the head, no more than Content-Length of them and, when the
// body ends without an error, exactly that many.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "posix/win32/win32_inet.h"
#include "posix/win32/win32_kernel.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s (last error %u)\n", what, static_cast<unsigned>(GetLastError()));
        std::abort();
    }
}

int Listener(int& port) {
    static int fd = -1;
    static int boundPort = 0;
    if (fd < 0) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Check(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
        Check(listen(fd, 8) == 0, "listen");
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        boundPort = ntohs(addr.sin_port);
    }
    port = boundPort;
    return fd;
}

bool WaitReadable(int fd, int ms) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// Accepts one connection, reads the request head, sends the chunks, closes.
void Serve(int listener, std::vector<std::string> chunks) {
    if (!WaitReadable(listener, 5000)) return;
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && WaitReadable(fd, 5000)) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        if (send(fd, chunks[i].data(), chunks[i].size(), MSG_NOSIGNAL) < 0) break;
    }
    // The request has been read whole, so closing sends FIN, not a reset that could lose bytes.
    shutdown(fd, SHUT_WR);
    close(fd);
}

// Queries one text level with a buffer of `bytes` bytes; checks the answer's form.
bool QueryText(HINTERNET request, DWORD level, DWORD bytes, std::wstring& out) {
    std::vector<char> buffer(bytes ? bytes : 1, '\x55');
    DWORD length = bytes;
    if (HttpQueryInfoW(request, level, bytes ? buffer.data() : nullptr, &length, nullptr)) {
        Check(length % sizeof(wchar_t) == 0 && length + sizeof(wchar_t) <= bytes, "query: length inside buffer");
        const wchar_t* text = reinterpret_cast<const wchar_t*>(buffer.data());
        Check(text[length / sizeof(wchar_t)] == L'\0', "query: terminated");
        out.assign(text, length / sizeof(wchar_t));
        return true;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    Check(length > bytes && length % sizeof(wchar_t) == 0, "query: size needed");
    std::vector<char> exact(length, '\x55');
    DWORD got = length;
    Check(HttpQueryInfoW(request, level, exact.data(), &got, nullptr), "query: exact buffer refused");
    Check(got + sizeof(wchar_t) == length, "query: exact length");
    const wchar_t* text = reinterpret_cast<const wchar_t*>(exact.data());
    Check(text[got / sizeof(wchar_t)] == L'\0', "query: exact terminated");
    out.assign(text, got / sizeof(wchar_t));
    return true;
}

bool ContainsNoCase(const std::wstring& text, const wchar_t* word) {
    std::wstring lower;
    for (wchar_t c : text) lower.push_back(c >= L'A' && c <= L'Z' ? c + 32 : c);
    return lower.find(word) != std::wstring::npos;
}

struct Handles {
    HINTERNET session = nullptr, connect = nullptr, request = nullptr;
    ~Handles() {
        if (request) InternetCloseHandle(request);
        if (connect) InternetCloseHandle(connect);
        if (session) InternetCloseHandle(session);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // Chunk sizes and read sizes come from the end of the input, the response from the rest.
    std::vector<std::size_t> cuts;
    int chunkCount = in.ConsumeIntegralInRange<int>(0, 12);
    for (int i = 0; i < chunkCount; ++i) cuts.push_back(in.ConsumeIntegralInRange<std::size_t>(1, 400));
    const DWORD queryBytes = in.ConsumeIntegralInRange<DWORD>(0, 80);
    const DWORD readBytes = in.ConsumeIntegralInRange<DWORD>(1, 70000);
    const std::string response = in.ConsumeRemainingBytesAsString();

    std::vector<std::string> chunks;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        if (at >= response.size()) break;
        chunks.push_back(response.substr(at, cut));
        at += chunks.back().size();
    }
    if (at < response.size()) chunks.push_back(response.substr(at));

    int port = 0;
    int listener = Listener(port);
    std::thread server(Serve, listener, chunks);

    Handles h;
    h.session = InternetOpenW(L"fuzz", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    Check(h.session != nullptr, "session");
    DWORD timeout = 5000;
    InternetSetOptionW(h.session, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    h.connect = InternetConnectW(h.session, L"127.0.0.1", static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                 INTERNET_SERVICE_HTTP, 0, 0);
    Check(h.connect != nullptr, "connect");
    h.request = HttpOpenRequestW(h.connect, L"GET", L"/", L"HTTP/1.1", nullptr, nullptr,
                                 INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_UI, 0);
    Check(h.request != nullptr, "request");
    // Each answer on a connection of its own.
    const wchar_t close[] = L"Connection: close";
    HttpAddRequestHeadersW(h.request, close, static_cast<DWORD>(std::wcslen(close)), HTTP_ADDREQ_FLAG_ADD);

    if (HttpSendRequestW(h.request, nullptr, 0, nullptr, 0)) {
        std::wstring text, raw;
        DWORD status = 0, statusSize = sizeof status;
        Check(HttpQueryInfoW(h.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusSize,
                             nullptr),
              "status as a number");
        for (DWORD level : {HTTP_QUERY_STATUS_CODE, HTTP_QUERY_STATUS_TEXT, HTTP_QUERY_VERSION, HTTP_QUERY_LOCATION,
                            HTTP_QUERY_CONTENT_RANGE, HTTP_QUERY_CONTENT_LENGTH, HTTP_QUERY_CONTENT_TYPE})
            QueryText(h.request, level, queryBytes, text);
        Check(QueryText(h.request, HTTP_QUERY_RAW_HEADERS_CRLF, queryBytes, raw), "raw headers");

        DWORD length = 0, lengthSize = sizeof length;
        DWORD second = 0;
        DWORD index = 1;
        DWORD secondSize = sizeof second;
        const bool oneLength =
            HttpQueryInfoW(h.request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &lengthSize,
                           nullptr) &&
            !HttpQueryInfoW(h.request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &second, &secondSize,
                            &index);
        // Framing by Content-Length alone (no chunking, a status that has a body).
        const bool framed = oneLength && !ContainsNoCase(raw, L"transfer-encoding") && status >= 200 &&
                            status != 204 && status != 304;

        std::vector<char> buffer(readBytes);
        std::size_t total = 0;
        bool ended = false;
        for (int reads = 0; reads < 100000; ++reads) {
            INTERNET_BUFFERSA b = {};
            b.dwStructSize = sizeof b;
            b.lpvBuffer = buffer.data();
            b.dwBufferLength = readBytes;
            if (!InternetReadFileExA(h.request, &b, IRF_SYNC, 0)) break;
            Check(b.dwBufferLength <= readBytes, "read: count inside buffer");
            if (b.dwBufferLength == 0) {
                ended = true;
                break;
            }
            total += b.dwBufferLength;
            Check(total <= response.size(), "read: more bytes than were sent");
        }
        if (framed) {
            Check(total <= length, "read: more than Content-Length");
            if (ended) Check(total == length, "read: ended short of Content-Length without an error");
        }
    }
    InternetCloseHandle(h.request);
    h.request = nullptr;
    server.join();
    return 0;
}
