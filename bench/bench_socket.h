// The loopback sockets of the driver's arrival server, the same on both builds. A socket is
// an opaque number; kNoSocket marks none. Each build has its implementation file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zrbench {

using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;

// A listening socket on 127.0.0.1 at a free port, stored in `port`; kNoSocket on failure.
Socket ListenLoopback(int& port);
// Waits up to `ms` for `s` to become readable (or, listening, to have a connection).
bool WaitReadable(Socket s, int ms);
Socket AcceptConnection(Socket listening);
// Bytes received (0: the peer closed), or -1 on an error.
long Receive(Socket s, char* buffer, std::size_t size);
void SendAll(Socket s, const char* data, std::size_t size);
void CloseSocket(Socket s);

}  // namespace zrbench
