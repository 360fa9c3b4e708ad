// The I/O thread's epoll set on its own: one descriptor wanted by libcurl while busy and by the
// pool while idle, both at once, after its number changed files (a retired connection), and
// after it was closed and the number came back.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "posix/inet/inet_watch.h"

namespace {

struct Pair {
    int near = -1, far = -1;
    Pair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) near = fds[0], far = fds[1];
    }
    ~Pair() {
        if (near >= 0) close(near);
        if (far >= 0) close(far);
    }
    void Send() const { ASSERT_EQ(write(far, "x", 1), 1); }
};

// The one event for fd, or none (fd == -1).
zrinet::SocketWatch::Ready WaitFor(zrinet::SocketWatch& watch, int fd) {
    std::vector<zrinet::SocketWatch::Ready> ready;
    EXPECT_TRUE(watch.Wait(0, ready));
    for (const auto& r : ready)
        if (r.fd == fd) return r;
    return {-1, 0, false, false};
}

TEST(SocketWatch, ReportsTheUnionOfCurlsAndThePoolsInterestToEach) {
    struct Case {
        int curl;     // libcurl's interest
        bool idle;    // the pool's
        bool event;   // an event for the readable socket
        int flags;    // what libcurl is told
    };
    const Case cases[] = {
        {CURL_POLL_IN, false, true, CURL_CSELECT_IN},
        {CURL_POLL_INOUT, false, true, CURL_CSELECT_IN | CURL_CSELECT_OUT},
        {CURL_POLL_OUT, true, true, CURL_CSELECT_OUT},
        {CURL_POLL_REMOVE, true, true, 0},
        {CURL_POLL_IN, true, true, CURL_CSELECT_IN},
        {CURL_POLL_REMOVE, false, false, 0},
    };
    zrinet::SocketWatch watch;
    ASSERT_TRUE(watch.Valid());
    Pair pair;
    pair.Send();
    // One descriptor through every change in turn: each state follows from the one before.
    for (const Case& c : cases) {
        watch.SetCurl(pair.near, c.curl);
        watch.SetIdle(pair.near, c.idle);
        auto r = WaitFor(watch, pair.near);
        EXPECT_EQ(r.fd == pair.near, c.event) << c.curl << " " << c.idle;
        EXPECT_EQ(r.curlFlags, c.flags) << c.curl << " " << c.idle;
        EXPECT_EQ(r.idle, c.event && c.idle) << c.curl << " " << c.idle;
    }
}

TEST(SocketWatch, KeepsWatchingANumberThatAnotherFileTookOver) {
    zrinet::SocketWatch watch;
    Pair live, dead;
    close(dead.far);  // an ended stream: readable at once
    dead.far = -1;
    watch.SetIdle(live.near, true);
    watch.SetCurl(live.near, CURL_POLL_IN);
    EXPECT_EQ(WaitFor(watch, live.near).fd, -1);  // nothing to read yet
    ASSERT_EQ(dup3(dead.near, live.near, O_CLOEXEC), live.near);
    watch.Replaced(live.near);
    auto r = WaitFor(watch, live.near);
    EXPECT_EQ(r.fd, live.near);
    EXPECT_TRUE(r.idle);
    EXPECT_EQ(r.curlFlags, CURL_CSELECT_IN);
}

TEST(SocketWatch, ANumberForgottenAndOpenedAgainIsWatchedAfresh) {
    zrinet::SocketWatch watch;
    int number;
    {
        Pair first;
        watch.SetCurl(first.near, CURL_POLL_IN);
        number = first.near;
        watch.Forget(first.near);
    }
    Pair second;  // the lowest free numbers again
    ASSERT_EQ(second.near, number);
    watch.SetCurl(second.near, CURL_POLL_IN);
    second.Send();
    EXPECT_EQ(WaitFor(watch, number).curlFlags, CURL_CSELECT_IN);
}

}  // namespace
