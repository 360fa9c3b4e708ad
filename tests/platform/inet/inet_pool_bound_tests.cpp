// The bound on idle connections kept in all, on the pool alone: loopback TCP connections that the
// test opens and hands to the pool as curl would (opened, taken by a transfer, released).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "posix/inet/inet_pool.h"

namespace {

// A loopback listener and the connections made to it: client ends for the pool, server ends to
// see what the pool closed.
class Loopback {
public:
    Loopback() {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(m_listener, 64) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_address = address;
    }
    ~Loopback() {
        for (int fd : m_clients) close(fd);
        for (int fd : m_served) close(fd);
        close(m_listener);
    }
    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;

    long Port() const { return ntohs(m_address.sin_port); }

    // A connected client socket for the pool (closed with the loopback), and its local port; -1 on
    // failure.
    int Connect(long& localPort) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&m_address), sizeof m_address) != 0) return -1;
        m_clients.push_back(fd);
        m_served.push_back(accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC));
        sockaddr_in local{};
        socklen_t length = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        localPort = ntohs(local.sin_port);
        return fd;
    }

    // Whether the client end of the i-th connection was closed (its server end reads EOF) within
    // `waitMs`.
    bool ClosedByClient(std::size_t i, int waitMs) const {
        pollfd probe{m_served[i], POLLIN, 0};
        char byte;
        return poll(&probe, 1, waitMs) == 1 && recv(m_served[i], &byte, 1, MSG_DONTWAIT) == 0;
    }

private:
    int m_listener = -1;
    sockaddr_in m_address{};
    std::vector<int> m_clients, m_served;
};

TEST(PoolBound, AtMostTheTotalBoundOfIdleConnectionsIsKeptTheLongestIdleGoFirst) {
    constexpr std::size_t kServers = zrinet::kMaxIdleTotal / zrinet::kMaxIdlePerServer + 1;
    constexpr std::size_t kCount = kServers * zrinet::kMaxIdlePerServer;  // each server within its bound
    Loopback loopback;
    ASSERT_NE(loopback.Port(), 0);
    zrinet::Pool pool;
    std::vector<int> owners(kCount);
    for (std::size_t server = 0; server < kServers; ++server) {
        for (std::size_t k = 0; k < zrinet::kMaxIdlePerServer; ++k) {
            std::size_t i = server * zrinet::kMaxIdlePerServer + k;
            long localPort = 0;
            int fd = loopback.Connect(localPort);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(pool.Opened(fd), fd);
            ASSERT_EQ(pool.Take(&owners[i], "127.0.0.1", loopback.Port(), "127.0.0.1", localPort),
                      zrinet::Pool::Claim::New);
            pool.Release(&owners[i], "server " + std::to_string(server));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // each server's group idle since its own time
    }
    auto now = zrinet::PoolClock::now();
    pool.Sweep(now, now + std::chrono::seconds(1));

    EXPECT_EQ(pool.IdleCount(), zrinet::kMaxIdleTotal);
    EXPECT_TRUE(pool.HasRetired());
    std::size_t retired = kCount - zrinet::kMaxIdleTotal;
    for (std::size_t i = 0; i < kCount; ++i)
        EXPECT_EQ(loopback.ClosedByClient(i, i < retired ? 2000 : 0), i < retired) << "connection " << i;
}

}  // namespace
