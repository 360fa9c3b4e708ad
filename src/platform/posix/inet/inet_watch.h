// The I/O thread's epoll set. One socket may be wanted by libcurl (a transfer waits to read or
// write on it) and by the pool (an idle connection, watched for the server's close or stray
// bytes), at different times or both at once; the set registers the union of both interests and
// tells each event's reader which of them it concerns. I/O thread only.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace zrinet {

class SocketWatch {
public:
    SocketWatch();
    ~SocketWatch();
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;

    bool Valid() const { return m_epoll >= 0; }

    // libcurl's interest in fd (CURL_POLL_NONE, _IN, _OUT, _INOUT or _REMOVE).
    void SetCurl(int fd, int what);
    // The pool's interest: fd is an idle connection.
    void SetIdle(int fd, bool idle);
    // Another file now stands behind fd's number (dup3): its interests are registered anew.
    void Replaced(int fd);
    // fd is about to be closed: both interests end.
    void Forget(int fd);
    // A descriptor that is never forgotten (the wake-up event), read for input.
    void AddFixed(int fd);

    struct Ready {
        int fd;
        int curlFlags;  // CURL_CSELECT_* for libcurl, 0 when libcurl does not want fd
        bool idle;      // the pool watches fd
        bool fixed;
    };
    // Waits up to timeoutMs (-1: no limit) and fills `ready`; returns false on an error other
    // than an interruption.
    bool Wait(int timeoutMs, std::vector<Ready>& ready);

private:
    struct Interest {
        int curl = 0;             // CURL_POLL_* bits (IN 1, OUT 2)
        bool idle = false;
        std::uint32_t registered = 0;  // the events epoll has for fd; 0: not in the set
    };
    void Apply(int fd, Interest& interest);

    int m_epoll = -1;
    std::unordered_map<int, Interest> m_interests;
    std::vector<int> m_fixed;
};

}  // namespace zrinet
