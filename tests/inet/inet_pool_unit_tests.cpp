// The connection watch's bookkeeping on a real loopback connection, without curl: which transfer
// a connection belongs to when curl hands it from one to the next, and what retires it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "posix/inet_pool.h"

namespace {

using zrinet::Pool;

// A connected pair on 127.0.0.1: `client` plays curl's socket, `server` the server's end.
class PoolBookkeeping : public ::testing::Test {
protected:
    void SetUp() override {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        serverPort = ntohs(address.sin_port);
        client = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        server = accept(listener, nullptr, nullptr);
        ASSERT_GE(server, 0);
        ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&address), &length), 0);
        clientPort = ntohs(address.sin_port);
        pool.Opened(client);
    }
    void TearDown() override {
        for (int fd : {client, server, listener})
            if (fd >= 0) close(fd);
    }

    Pool::Claim Take(const void* owner) { return pool.Take(owner, "127.0.0.1", serverPort, "127.0.0.1", clientPort); }
    void ServerWrites(const std::string& text) {
        ASSERT_EQ(send(server, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }
    void Sweep() {
        auto now = zrinet::PoolClock::now();
        pool.Sweep(now, now + std::chrono::hours(1));
    }
    // What the client end reads now: the server's bytes, or "" once the connection was retired
    // (its number then stands for a socket whose peer is gone).
    std::string ClientReads() {
        char buffer[256];
        for (int i = 0; i < 100; ++i) {
            ssize_t n = recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n >= 0) return std::string(buffer, static_cast<std::size_t>(n));
            usleep(10 * 1000);  // the loopback write has not landed yet
        }
        return "nothing arrived";
    }

    Pool pool;
    int listener = -1, client = -1, server = -1;
    long serverPort = 0, clientPort = 0;
    const int first = 1, second = 2;  // two transfers, by address
};

TEST_F(PoolBookkeeping, AConnectionHandedOnBeforeItsReleaseBelongsToTheNextTransfer) {
    ASSERT_EQ(Take(&first), Pool::Claim::New);
    // curl gives the connection to the second transfer before the layer has seen the first end.
    EXPECT_EQ(Take(&second), Pool::Claim::Reused);
    pool.Release(&first, "http://127.0.0.1/");
    // The second transfer's answer is no stray byte on an idle connection.
    ServerWrites("HTTP/1.1 200 OK\r\n");
    Sweep();
    EXPECT_EQ(ClientReads(), "HTTP/1.1 200 OK\r\n");

    // Released by its owner, it is idle, and bytes arriving now retire it.
    pool.Release(&second, "http://127.0.0.1/");
    ServerWrites("stray");
    usleep(50 * 1000);
    Sweep();
    EXPECT_EQ(ClientReads(), "");
}

TEST_F(PoolBookkeeping, AConnectionHandedOnWithBytesWaitingIsStale) {
    ASSERT_EQ(Take(&first), Pool::Claim::New);
    ServerWrites("left over");
    usleep(50 * 1000);
    EXPECT_EQ(Take(&second), Pool::Claim::Stale);
    EXPECT_EQ(ClientReads(), "");
}

}  // namespace
